// The launcher's shortcut in the form of the platform it is built for: the
// Marrowfell.app bundle on macOS, a desktop entry elsewhere. Reads the home and
// applications folders afresh on each call. Window thread.
#pragma once

#include <filesystem>

#include "common/error.hpp"

namespace marrowfell::shortcut {

// (Re)writes the shortcut so that it starts `launcher` (the installed launcher
// copy). "Failed to get home directory" when there is no home, else the operating
// system's message.
Status create_shortcut(const std::filesystem::path& launcher);

// True when the shortcut is present; false when it is not or cannot be examined.
bool shortcut_exists();

}  // namespace marrowfell::shortcut
