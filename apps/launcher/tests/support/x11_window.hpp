// What the X server holds for a GLFW window, read back through GLFW's own
// display connection, and the server's resource database, which toolkits read
// when they connect. Kept apart so that Xlib's macros (None, Success, Bool...)
// stay out of test files. Window thread of the test only, but for x11_ping.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

struct GLFWwindow;

namespace marrowfell::testing {

// The window's _NET_WM_ICON items (32-bit data, one per element), or nothing
// when the property is not set.
std::optional<std::vector<unsigned long>> x11_icon_property(GLFWwindow* window);

// Whether the server shows the window (mapped, with its parents mapped).
bool x11_window_viewable(GLFWwindow* window);

// The window's id on the server, by which another connection names it.
unsigned long x11_window_id(GLFWwindow* window);

// Asks the window whether it is alive as a window manager does (_NET_WM_PING),
// over a connection of its own to the server in DISPLAY, and waits up to `limit`
// for the reply the window's event loop sends to the root window. True when it
// came. Any thread, once GLFW is initialised (GLFW makes Xlib thread-safe).
bool x11_ping(unsigned long window, std::chrono::milliseconds limit);

// Replaces the resource database of the server in DISPLAY, as `xrdb` does:
// lines such as "Xft.dpi:\t192\n". Programs connecting afterwards see it;
// GLFW reads Xft.dpi from it for the desktop's scale. False when no server
// answers.
bool set_x_resources(std::string_view resources);

}  // namespace marrowfell::testing
