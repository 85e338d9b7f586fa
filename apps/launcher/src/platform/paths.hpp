// Where the launcher's per-user files live: the home directory, the configuration
// directory and the folder that holds application shortcuts, in the macOS and the
// Linux form.
//
// The pure forms take every input as a value so that both platforms' rules are
// tested on any machine; only home_dir(), config_dir() and applications_dir() read
// the environment or the user database, and they read it afresh on each call.
// No state; any thread (the environment must not be changed concurrently).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace marrowfell::platform {

// HOME when it is set and not empty, else the user database entry of this process's
// user id; absent when neither gives a path.
std::optional<std::filesystem::path> home_dir();

// home/Library/Application Support
std::filesystem::path macos_config_dir(const std::filesystem::path& home);
// xdg_config_home when it is an absolute path, else home/.config.
// An empty or relative value counts as unset, as the XDG rules require.
std::filesystem::path linux_config_dir(const std::filesystem::path& home,
                                       std::string_view xdg_config_home);

// home/Applications
std::filesystem::path macos_applications_dir(const std::filesystem::path& home);
// xdg_data_home/applications when xdg_data_home is absolute, else
// home/.local/share/applications.
std::filesystem::path linux_applications_dir(const std::filesystem::path& home,
                                             std::string_view xdg_data_home);

// The build target's form of the directories above; absent when there is no home.
std::optional<std::filesystem::path> config_dir();
std::optional<std::filesystem::path> applications_dir();

}  // namespace marrowfell::platform
