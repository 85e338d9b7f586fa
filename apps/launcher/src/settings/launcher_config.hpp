// LauncherConfig: the launcher's only persisted state, the file
// <config dir>/Marrowfell/launcher_config.json. A plain value owned by LauncherApp;
// loaded, changed and saved on the window thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace marrowfell::settings {

struct LauncherConfig {
    bool eula_accepted = false;
    std::optional<std::uint64_t> eula_accepted_at;  // whole seconds since the Unix epoch
    bool shortcut_created = false;

    // Never fails: a missing directory or file, a file that is not valid UTF-8 or not
    // a valid record all give the defaults, and the next save rewrites the file.
    static LauncherConfig load(const std::optional<std::filesystem::path>& config_dir);

    // Creates the Marrowfell folder when needed and replaces the file atomically, so a
    // crash or a full disk leaves the previous file whole. Without a configuration
    // directory fails with "Failed to get config directory"; otherwise with the
    // operating system's message.
    Status save(const std::optional<std::filesystem::path>& config_dir) const;

    // The file's text: an object (or its array form) with the three keys, each
    // optional, other keys skipped. The error's message ends " at line L column C".
    static Result<LauncherConfig> parse(std::string_view text);

    // Two-space indentation, keys in fixed order, no newline at the end.
    std::string serialize() const;

    friend bool operator==(const LauncherConfig&, const LauncherConfig&) = default;
};

// <config_dir>/Marrowfell/launcher_config.json
std::filesystem::path config_file_path(const std::filesystem::path& config_dir);

// The files of the launcher's own state in <config_dir>/Marrowfell, every one of them:
// write_settings_file writes no other, so that the sweep below knows them all.
inline constexpr std::string_view kSettingsFileNames[] = {"launcher_config.json",
                                                          "manifest_timestamp", "install_id"};

// Replaces <config_dir>/Marrowfell/<name> with `text` atomically (rw-r--r--), creating
// the folder when needed: how every file of the launcher's own state is written. Fails
// with "Failed to get config directory", "Unknown settings file <name>" for a name not
// in kSettingsFileNames, or the operating system's message.
Status write_settings_file(const std::optional<std::filesystem::path>& config_dir,
                           std::string_view name, std::string_view text);

// Removes what a launcher killed while writing one of those files left in the folder
// (platform::remove_stale_staged_files: only staged files no living launcher is
// writing, so it is safe while other launchers of the user run).
void remove_stale_settings_files(const std::optional<std::filesystem::path>& config_dir);

}  // namespace marrowfell::settings
