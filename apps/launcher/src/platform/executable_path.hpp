// The file this process was started from, and the name its predecessor keeps
// after a self-update. Any thread; no state.
#pragma once

#include <filesystem>

#include "common/error.hpp"

namespace marrowfell::platform {

// Absolute path of the running executable (symbolic links resolved).
Result<std::filesystem::path> current_executable_path();

// `exe` with its extension replaced by "old", or "old" added when it has none:
// launcher -> launcher.old, launcher.bin -> launcher.old. A name that already ends
// in ".old" gets a second one (launcher.old -> launcher.old.old), so the backup is
// never the file itself.
std::filesystem::path old_path_for(const std::filesystem::path& exe);

}  // namespace marrowfell::platform
