// The look and the one central panel of the window, shared by the shell and
// the headless test context so that both lay out identically. Window thread
// only (they touch the current Dear ImGui context).
#pragma once

#include <imgui.h>

namespace marrowfell::ui {

// Dear ImGui's dark theme, square and borderless, no vertical item spacing.
void apply_dark_theme(ImGuiStyle& style);

// A borderless window covering the whole viewport, no title bar, 8 points of
// padding. It scrolls vertically only if a screen's content is taller than the
// window. Keyboard focus as ui/keyboard.hpp says. Always pair with
// end_central_panel.
void begin_central_panel();
void end_central_panel();

}  // namespace marrowfell::ui
