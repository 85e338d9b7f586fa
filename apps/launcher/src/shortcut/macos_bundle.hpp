// The macOS form of the launcher's shortcut: a minimal Marrowfell.app bundle in
// ~/Applications whose script starts the installed launcher copy. Built and tested
// on every platform (it is only file work); shortcut.hpp picks the form in use.
// No state; window thread in the launcher, any single thread in tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace marrowfell::shortcut {

// The bundle's Info.plist, byte for byte; CFBundleIdentifier is bundle_id + ".launcher".
std::string info_plist(std::string_view bundle_id);

// The two-line bash script that replaces itself with `launcher`, passing its own
// arguments on unchanged. The path is written as UTF-8 (bytes that are not valid
// UTF-8 become U+FFFD) inside double quotes, with \ " $ ` escaped.
std::string launcher_script(const std::filesystem::path& launcher);

// (Re)writes home/Applications/Marrowfell.app, replacing any earlier bundle whole.
// Fails with "Failed to get home directory" when `home` is absent, else with the
// operating system's message (a file standing in the bundle's place is not
// deleted: "Not a directory"). What was written before a failure stays.
Status create_macos_bundle(const std::optional<std::filesystem::path>& home,
                           const std::filesystem::path& launcher, std::string_view bundle_id);

// True when anything exists at the bundle path (a symbolic link counts when its
// target exists); false without a home or when the path cannot be examined.
bool macos_bundle_exists(const std::optional<std::filesystem::path>& home);

}  // namespace marrowfell::shortcut
