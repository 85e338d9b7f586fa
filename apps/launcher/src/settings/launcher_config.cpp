/*
 * Keeps the launcher's settings as JSON in a Marrowfell folder under the configuration directory.
 * Loading reads the file, checks its UTF-8 and parses it, falling back to a default LauncherConfig
 * if any step fails; saving serializes through the same field table and reports its failures.
 * Writes go through write_settings_file, which other settings such as the installation id share,
 * and which accepts only names in kSettingsFileNames. The stale-file cleanup uses that same list
 * and folder, so it covers whatever can be written here.
 */
#include "settings/launcher_config.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "common/utf8.hpp"
#include "json/record.hpp"
#include "platform/atomic_write.hpp"
#include "platform/os_error.hpp"
#include "platform/staged_file.hpp"

namespace marrowfell::settings {
namespace {

using json::field;

// Both reading and writing use this table, so a member without an entry is not saved, and changing
// a key string stops existing files from supplying that value.
constexpr json::FieldDescriptor kFields[] = {
    field<&LauncherConfig::eula_accepted>("eula_accepted"),
    field<&LauncherConfig::eula_accepted_at>("eula_accepted_at"),
    field<&LauncherConfig::shortcut_created>("shortcut_created"),
};
constexpr json::Record<LauncherConfig> kLauncherConfig{{"LauncherConfig", kFields}};

constexpr std::string_view kFileName = "launcher_config.json";

// rw-r--r--: the user's own settings, readable like the rest of their configuration.
constexpr auto kFileMode = std::filesystem::perms::owner_read |
                           std::filesystem::perms::owner_write |
                           std::filesystem::perms::group_read | std::filesystem::perms::others_read;

// The whole file, or nothing when it cannot be read for any reason. istream::read
// turns a failing read (a folder standing at the path, an I/O error) into badbit
// instead of letting the stream buffer's exception escape.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string contents;
    char buffer[4096];
    // The final short block makes read() fail yet still delivers bytes, so the loop tests gcount()
    // instead: a 5000-byte file yields 4096, then 904, then 0.
    while (in.read(buffer, sizeof buffer), in.gcount() > 0) {
        contents.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end sets only eofbit and failbit; badbit means a real read error, and a partial
    // text must not pass for the whole file.
    if (in.bad()) return std::nullopt;
    return contents;
}

}  // namespace

std::filesystem::path config_file_path(const std::filesystem::path& config_dir) {
    return config_dir / "Marrowfell" / kFileName;
}

LauncherConfig LauncherConfig::load(const std::optional<std::filesystem::path>& config_dir) {
    // No directory, an unreadable file, invalid UTF-8 and a failed parse all look the same to the
    // caller: default settings, with no error reported.
    if (!config_dir) return {};
    const auto text = read_whole_file(config_file_path(*config_dir));
    if (!text || !is_valid_utf8(*text)) return {};
    return parse(*text).value_or(LauncherConfig{});
}

Status write_settings_file(const std::optional<std::filesystem::path>& config_dir,
                           std::string_view name, std::string_view text) {
    if (!config_dir) return fail("Failed to get config directory");
    // Checked before anything touches the disk, so an unlisted name doesn't even create the
    // folder. A new settings file must be added to the list first.
    if (std::find(std::begin(kSettingsFileNames), std::end(kSettingsFileNames), name) ==
        std::end(kSettingsFileNames))
        return fail("Unknown settings file " + std::string(name));
    const std::filesystem::path folder = config_file_path(*config_dir).parent_path();
    std::error_code error;
    // A folder that already exists is not an error here; the error_code overload reports failures
    // without throwing.
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(platform::os_error(error.value()));
    return platform::write_file_atomically(folder / name, text, kFileMode);
}

void remove_stale_settings_files(const std::optional<std::filesystem::path>& config_dir) {
    if (!config_dir) return;
    const std::vector<std::string> names(std::begin(kSettingsFileNames),
                                         std::end(kSettingsFileNames));
    platform::remove_stale_staged_files(config_file_path(*config_dir).parent_path(), names);
}

Status LauncherConfig::save(const std::optional<std::filesystem::path>& config_dir) const {
    return write_settings_file(config_dir, kFileName, serialize());
}

// Unlike load(), passes the parse error on to the caller instead of replacing it with defaults.
Result<LauncherConfig> LauncherConfig::parse(std::string_view text) {
    return json::read_document(text, kLauncherConfig);
}

std::string LauncherConfig::serialize() const {
    return json::write_document(*this, kLauncherConfig);
}

}  // namespace marrowfell::settings
