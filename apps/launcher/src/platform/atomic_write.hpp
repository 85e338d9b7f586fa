// Replacing a user's file so that it is always either the old or the new content.
// Window thread (or any single thread); touches only the paths it is given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "common/error.hpp"

namespace marrowfell::platform {

// Writes `bytes` to a fresh temporary file in target's folder, flushes it to disk,
// gives it `mode`, then renames it over `target`: a StagedFile written and committed
// in one call. On any failure the previous
// file stays untouched, the temporary file is removed, and the operating system's
// message is returned.
Status write_file_atomically(const std::filesystem::path& target,
                             std::span<const std::uint8_t> bytes, std::filesystem::perms mode);

Status write_file_atomically(const std::filesystem::path& target, std::string_view text,
                             std::filesystem::perms mode);

}  // namespace marrowfell::platform
