// The window's icon, handed to the desktop. A PreparedIcon is made on any thread
// (the start-up worker makes it beside the window's creation); send_window_icon
// is called on the window thread, which owns the window.
#pragma once

#include <cstdint>
#include <future>
#include <vector>

struct GLFWwindow;

namespace marrowfell::platform {

// An icon in the form the display server takes, so that nothing is left to
// convert on the window thread. Move-only in practice (megabytes); any thread.
struct PreparedIcon {
    int width = 0;
    int height = 0;
    // As the pixels arrived: rows of RGBA bytes, top row first.
    std::vector<std::uint8_t> rgba;
    // On X11, the _NET_WM_ICON property: width, height, then one 0xAARRGGBB pixel
    // per element. Xlib takes 32-bit property data as one `long` per item.
    std::vector<unsigned long> x11_property;
};

// Takes the pixels over. An empty icon (no pixels, or fewer bytes than
// width*height*4) sends nothing.
PreparedIcon prepare_window_icon(std::uint32_t width, std::uint32_t height,
                                 std::vector<std::uint8_t> rgba);

// Starts giving `icon` to `window` and returns a future that is ready once the
// display server has been sent all of it; the caller keeps the window alive and
// makes no call that would show it until then (the future's destructor waits).
// On X11 a 1024-pixel icon is a 4 MB request that the server reads for some
// 30 ms, so it goes out from a thread of its own on the connection GLFW opened
// (which GLFW initialises for use from several threads) while the window thread
// goes on with work that does not touch the display, such as compiling shaders.
// Elsewhere GLFW's own call runs on the calling thread and the future is ready.
std::future<void> send_window_icon(GLFWwindow* window, PreparedIcon icon);

}  // namespace marrowfell::platform
