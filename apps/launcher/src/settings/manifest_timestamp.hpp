// The signing time of the newest signed manifest the launcher has accepted, kept in
// <config dir>/Marrowfell/manifest_timestamp beside the settings file, so that a
// manifest signed earlier (an old release served again) is refused even after a
// restart. Only launchers built with a release key read or write it. The file holds
// the Unix seconds in decimal and a line feed. Window thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/error.hpp"

namespace marrowfell::settings {

// 0 when there is no configuration directory, no file, or nothing readable in it:
// then any signed manifest is the newest so far.
std::uint64_t load_manifest_timestamp(const std::optional<std::filesystem::path>& config_dir);

// Replaces the file atomically (as the settings file is), creating the Marrowfell
// folder when needed. Fails with "Failed to get config directory" or the operating
// system's message.
Status save_manifest_timestamp(const std::optional<std::filesystem::path>& config_dir,
                               std::uint64_t seconds);

// <config_dir>/Marrowfell/manifest_timestamp
std::filesystem::path manifest_timestamp_path(const std::filesystem::path& config_dir);

}  // namespace marrowfell::settings
