#include "settings/manifest_timestamp.hpp"

#include <charconv>
#include <fstream>
#include <string>
#include <string_view>

#include "settings/launcher_config.hpp"

namespace marrowfell::settings {
namespace {

constexpr std::string_view kFileName = "manifest_timestamp";
// Twenty digits and a line feed hold any 64-bit number; a longer file is not ours.
constexpr std::size_t kMaxFileBytes = 21;

}  // namespace

std::filesystem::path manifest_timestamp_path(const std::filesystem::path& config_dir) {
    return config_file_path(config_dir).parent_path() / kFileName;
}

std::uint64_t load_manifest_timestamp(const std::optional<std::filesystem::path>& config_dir) {
    if (!config_dir) return 0;
    std::ifstream in(manifest_timestamp_path(*config_dir), std::ios::binary);
    char buffer[kMaxFileBytes + 1];
    // istream::read reports a failing read (a folder at the path) as a state, not by
    // throwing.
    in.read(buffer, sizeof buffer);
    if (in.bad() || in.gcount() <= 0 || static_cast<std::size_t>(in.gcount()) > kMaxFileBytes)
        return 0;
    std::string_view text(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.ends_with('\n')) text.remove_suffix(1);
    std::uint64_t seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return 0;
    return seconds;
}

Status save_manifest_timestamp(const std::optional<std::filesystem::path>& config_dir,
                               std::uint64_t seconds) {
    return write_settings_file(config_dir, kFileName, std::to_string(seconds) + "\n");
}

}  // namespace marrowfell::settings
