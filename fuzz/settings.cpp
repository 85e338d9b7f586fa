// The settings reader and writer. Two sources of settings each run: the input read
// as a settings file (when it is UTF-8, as the loader requires), and settings built
// straight from the input's first bytes (any flags, any time stamp). Properties:
// saving settings and loading them back gives the same settings; the text written
// is UTF-8 and reads back by itself (so that a defaults-on-failure load cannot hide
// a text the reader refuses); an error message is UTF-8.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "settings/launcher_config.hpp"
#include "support/check.hpp"

namespace {

namespace fs = std::filesystem;

using marrowfell::fuzz::is_well_formed_utf8;
using marrowfell::fuzz::require;
using marrowfell::settings::LauncherConfig;

// A configuration folder of this process, in memory where the system offers it
// (saving flushes each file), removed at exit.
class ConfigFolder {
public:
    ConfigFolder() {
        const fs::path shm = "/dev/shm";
        std::error_code ec;
        const fs::path base = fs::is_directory(shm, ec) ? shm : fs::temp_directory_path();
        path_ = base / ("marrowfell-fuzz-settings-" + std::to_string(::getpid()));
        fs::create_directories(path_);
    }
    ~ConfigFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    ConfigFolder(const ConfigFolder&) = delete;
    ConfigFolder& operator=(const ConfigFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

const fs::path& config_folder() {
    static const ConfigFolder folder;
    return folder.path();
}

void require_round_trip(const LauncherConfig& config) {
    const std::string text = config.serialize();
    require(is_well_formed_utf8(text), "the settings text is UTF-8");
    const auto read = LauncherConfig::parse(text);
    require(read.has_value(), "the settings text reads back");
    require(*read == config, "the settings text reads back as the same settings");

    require(config.save(config_folder()).has_value(), "saving succeeds");
    require(LauncherConfig::load(config_folder()) == config, "loading gives what was saved");
}

LauncherConfig from_bytes(const std::uint8_t* data, std::size_t size) {
    LauncherConfig config;
    if (size < 1) return config;
    config.eula_accepted = (data[0] & 1) != 0;
    config.shortcut_created = (data[0] & 2) != 0;
    if ((data[0] & 4) != 0 && size >= 9) {
        std::uint64_t at = 0;
        std::memcpy(&at, data + 1, sizeof at);
        config.eula_accepted_at = at;
    }
    return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    require_round_trip(from_bytes(data, size));

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!marrowfell::fuzz::is_well_formed_utf8(text)) return 0;
    const auto config = LauncherConfig::parse(text);
    if (!config) {
        require(is_well_formed_utf8(config.error().message), "the error message is UTF-8");
        return 0;
    }
    require_round_trip(*config);
    return 0;
}
