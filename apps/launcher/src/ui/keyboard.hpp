// Keyboard use of the window, on top of Dear ImGui 1.86's keyboard navigation:
// Tab and Shift+Tab walk through every widget of the screen (1.86 stops only on
// text fields), Enter presses the focused widget as Space does (1.86 keeps Enter
// for text fields), and a focus the keyboard has shown moves to the first widget
// of a new screen when its widget goes away. The focus rectangle appears only
// once the keyboard is used; a mouse user sees the screens unchanged.
//
// Shared by the shell and the headless test context so that both behave alike.
// Window thread only (the current Dear ImGui context); nothing is kept outside
// that context.
#pragma once

#include <imgui.h>

namespace marrowfell::ui {

// Turns keyboard navigation on for the context (arrows, Space, Escape, Tab).
void enable_keyboard(ImGuiIO& io);

// Call after the platform backend has filled in the keys and before
// ImGui::NewFrame: Enter and keypad Enter activate like Space.
void press_with_enter(ImGuiIO& io);

// Call inside the central panel, right after its Begin and before any widget:
// makes every widget a tab stop and steers the focus for Tab and for a new
// screen. Pair with end_keyboard_focus before the panel's End.
void begin_keyboard_focus();
void end_keyboard_focus();

}  // namespace marrowfell::ui
