// The screen shown while the launcher waits for a newer client to be
// published. Pure drawing, window thread, inside a frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace marrowfell::screens {

// Spinner, the wait message, and "Next check in N seconds" when a countdown
// is running.
void render_waiting(std::string_view text, std::optional<std::uint64_t> seconds_to_next_check);

}  // namespace marrowfell::screens
