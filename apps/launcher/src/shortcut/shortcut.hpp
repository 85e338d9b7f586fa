// The launcher's shortcut in the form of the platform it is built for: the
// Marrowfell.app bundle on macOS, a desktop entry elsewhere. Reads the home and
// applications folders afresh on each call. Window thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/error.hpp"

namespace marrowfell::shortcut {

// (Re)writes the shortcut so that it starts `launcher` (the installed launcher
// copy); bundle_id (the product's reverse-DNS identifier) names it. "Failed to get
// home directory" when there is no home, else the operating system's message.
Status create_shortcut(const std::filesystem::path& launcher, std::string_view bundle_id);

// True when the shortcut named by bundle_id is present; false when it is not or
// cannot be examined.
bool shortcut_exists(std::string_view bundle_id);

// Removes what a launcher killed while writing the shortcut's files left beside them
// (platform::remove_stale_staged_files: only staged files no living launcher is
// writing; the menu folder is shared with every other launcher of the user).
void remove_stale_shortcut_files(std::string_view bundle_id);

}  // namespace marrowfell::shortcut
