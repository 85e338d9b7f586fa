#include "settings/install_id.hpp"

#include <fstream>
#include <string>
#include <string_view>

#include "common/hex.hpp"
#include "platform/random.hpp"
#include "settings/launcher_config.hpp"

namespace marrowfell::settings {
namespace {

constexpr std::string_view kFileName = "install_id";
// 32 digits and a line feed; a longer file is not ours.
constexpr std::size_t kMaxFileBytes = 33;

std::optional<InstallId> load(const std::filesystem::path& config_dir) {
    std::ifstream in(config_file_path(config_dir).parent_path() / kFileName, std::ios::binary);
    char buffer[kMaxFileBytes + 1];
    in.read(buffer, sizeof buffer);
    if (in.bad() || in.gcount() <= 0 || static_cast<std::size_t>(in.gcount()) > kMaxFileBytes)
        return std::nullopt;
    std::string_view text(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.ends_with('\n')) text.remove_suffix(1);
    InstallId id{};
    if (!from_hex(text, id)) return std::nullopt;
    return id;
}

InstallId make_id() {
    InstallId id{};
    if (!platform::fill_random(id)) {
        // Without the system's generator every such installation shares this id: all
        // of them land in one cohort, which delays or hurries their updates together
        // but breaks nothing.
        id.fill(0);
    }
    return id;
}

}  // namespace

InstallId load_or_create_install_id(const std::optional<std::filesystem::path>& config_dir) {
    if (config_dir) {
        if (auto kept = load(*config_dir)) return *kept;
    }
    const InstallId id = make_id();
    (void)write_settings_file(config_dir, kFileName, to_hex(id) + "\n");
    return id;
}

}  // namespace marrowfell::settings
