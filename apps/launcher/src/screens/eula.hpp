// The licence agreement screen of the first run. Pure drawing: the check box
// lives with the caller, the link is opened through the caller's callback.
// Window thread, inside a frame.
#pragma once

#include <functional>
#include <string_view>

namespace marrowfell::screens {

// Draws the screen; true in the frame in which the enabled "Install" button is
// clicked. `eula_checkbox` is read and toggled by the check box. A click on
// the link calls `open_link` with `eula_url` and changes nothing else.
bool render_eula(bool& eula_checkbox, std::string_view eula_url,
                 const std::function<void(std::string_view)>& open_link);

}  // namespace marrowfell::screens
