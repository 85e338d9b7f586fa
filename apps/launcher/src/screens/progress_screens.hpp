// The screens of the launcher's working states: status, download progress,
// error with Retry, launching. Pure drawing from their arguments, no state,
// no I/O. Window thread, inside a frame.
#pragma once

#include <imgui.h>

#include <optional>
#include <string_view>

#include "download/download_types.hpp"

namespace marrowfell::screens {

// Spinner and one status line.
void render_status(std::string_view text);

// Title, the overall bar with sizes, speed and estimate, and one row per item.
void render_progress(const download::DownloadProgress& progress, bool is_update);

// The message and a Retry button; true in the frame in which Retry is clicked.
bool render_error(std::string_view message);

// The 64-point logo (or the "MF" monogram without one) and the launch line.
void render_launching(std::optional<ImTextureID> logo);

}  // namespace marrowfell::screens
