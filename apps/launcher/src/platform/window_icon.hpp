// The window's icon, handed to the desktop. send_window_icon is called on the
// window thread, which owns the window; the pixels may be drawn on any thread.
#pragma once

#include <cstdint>
#include <future>
#include <vector>

struct GLFWwindow;

namespace marrowfell::platform {

struct WindowIcon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // rows of RGBA bytes, top row first
};

// Starts giving `icon` to `window` and returns a future that is ready once the
// display server holds all of it; the caller keeps the window alive and
// makes no call that would show it until then (the future's destructor waits).
// An icon with no pixels, or fewer bytes than width*height*4, sends nothing.
//
// On X11 a 1024-pixel icon is a 4 MB request that keeps the server reading for a
// noticeable part of the start (bench/window_bench.sh measures the start to the
// first frame), so it goes out from a thread of its own, on a connection of its own to
// the same display, while the window thread goes on with work that does not touch
// the display, such as compiling shaders. Elsewhere, or when that second
// connection is refused, GLFW's own call runs on the calling thread and the
// future is ready.
std::future<void> send_window_icon(GLFWwindow* window, WindowIcon icon);

}  // namespace marrowfell::platform
