// This installation's id: 128 random bits made at its first run and kept in
// <config dir>/Marrowfell/install_id beside the settings file, as 32 lower-case hex
// digits and a line feed. It places the installation in a staged rollout's cohorts
// (app/rollout.hpp) and is never sent anywhere. Window thread only.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace marrowfell::settings {

using InstallId = std::array<std::uint8_t, 16>;

// The kept id; when there is none (or what is there is not an id), a new one, kept for
// the next runs. An id that cannot be kept (no configuration folder, a full disk) still
// serves this run: the installation is only placed afresh at its next start.
InstallId load_or_create_install_id(const std::optional<std::filesystem::path>& config_dir);

}  // namespace marrowfell::settings
