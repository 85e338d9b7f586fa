/*
 * Stacks a spinner, the wait message and an optional countdown, drawn afresh each frame from the
 * arguments.
 */
#include "screens/waiting.hpp"

#include <string>

#include "screens/widgets.hpp"
#include "ui/fonts.hpp"

namespace marrowfell::screens {

void render_waiting(std::string_view text, std::optional<std::uint64_t> seconds_to_next_check) {
    gap(50);
    centred_spinner();
    gap(20);
    centred_label(text, 14, body_text_colour());
    // Tests for presence, not value, so a countdown at 0 still shows its line.
    if (seconds_to_next_check) {
        gap(10);
        centred_label("Next check in " + std::to_string(*seconds_to_next_check) + " seconds",
                      ui::kBodyTextSize, weak_text_colour());
    }
}

}  // namespace marrowfell::screens
