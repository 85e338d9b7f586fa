#include "platform/window_icon.hpp"

#include <GLFW/glfw3.h>

#include <utility>

#if defined(__linux__)
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#endif

namespace marrowfell::platform {
namespace {

bool has_pixels(const WindowIcon& icon) {
    if (icon.width <= 0 || icon.height <= 0) return false;
    // Divided, so that no product can overflow.
    return icon.rgba.size() / 4 / static_cast<std::size_t>(icon.width) >=
           static_cast<std::size_t>(icon.height);
}

std::future<void> ready() {
    std::promise<void> done;
    done.set_value();
    return done.get_future();
}

void send_through_glfw(GLFWwindow* window, WindowIcon& icon) {
    GLFWimage image{icon.width, icon.height, icon.rgba.data()};
    glfwSetWindowIcon(window, 1, &image);
    // Some platforms (Wayland, macOS) have no window icons; that is no failure.
    glfwGetError(nullptr);
}

#if defined(__linux__)
struct XcbDisconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

// Rewrites the RGBA bytes in place as the 32-bit 0xAARRGGBB items of the
// property, in this machine's byte order (as the server expects from a client).
void to_argb(std::vector<std::uint8_t>& rgba) {
    for (std::size_t i = 0; i + 4 <= rgba.size(); i += 4) {
        std::uint8_t* p = rgba.data() + i;
        const std::uint32_t item =
            std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
        std::memcpy(p, &item, sizeof item);
    }
}

// _NET_WM_ICON: width, height, then the pixels, rows top first. Through XCB on a
// connection of its own: it sends the 4 MB in one piece from the pixels as they
// are, where Xlib would want a `long` per item and feed the server in small
// pieces, which the server takes longer to read (bench/window_bench.sh measures the
// start it delays). Returns once the server has
// stored it, so that anything sent on GLFW's connection afterwards (the map
// request) comes after it.
void send_through_xcb(xcb_connection_t* connection, std::uint32_t window, WindowIcon icon) {
    constexpr std::string_view kName = "_NET_WM_ICON";
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(kName.size()), kName.data());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr) return;
    const xcb_atom_t name = reply->atom;
    std::free(reply);

    const std::uint32_t size[2] = {static_cast<std::uint32_t>(icon.width),
                                   static_cast<std::uint32_t>(icon.height)};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, name, XCB_ATOM_CARDINAL, 32, 2,
                        size);
    const std::size_t pixels = static_cast<std::size_t>(icon.width) * icon.height;
    icon.rgba.resize(4 * pixels);
    to_argb(icon.rgba);
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, name, XCB_ATOM_CARDINAL, 32,
                        static_cast<std::uint32_t>(pixels), icon.rgba.data());
    // A round trip: its reply comes after the server has dealt with the above.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}
#endif

}  // namespace

std::future<void> send_window_icon(GLFWwindow* window, WindowIcon icon) {
    if (!has_pixels(icon)) return ready();
#if defined(__linux__)
    Display* display = glfwGetX11Display();
    const Window x11_window = display != nullptr ? glfwGetX11Window(window) : None;
    glfwGetError(nullptr);  // not on X11: GLFW's call below does what the platform has
    if (x11_window != None) {
        // Connected here, on the same display as GLFW, so that a server that refuses
        // a second client still gets the icon through GLFW below.
        XcbConnection connection(xcb_connect(XDisplayString(display), nullptr));
        if (xcb_connection_has_error(connection.get()) == 0) {
            return std::async(std::launch::async, [connection = std::move(connection),
                                                   window = static_cast<std::uint32_t>(x11_window),
                                                   icon = std::move(icon)]() mutable {
                send_through_xcb(connection.get(), window, std::move(icon));
            });
        }
    }
#endif
    send_through_glfw(window, icon);
    return ready();
}

}  // namespace marrowfell::platform
