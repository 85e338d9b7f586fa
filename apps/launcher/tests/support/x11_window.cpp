#include "support/x11_window.hpp"

#include <GLFW/glfw3.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <memory>

// GLFW's two X11 accessors, declared as <GLFW/glfw3native.h> declares them. That
// header is not included: with X11 exposed it also includes <X11/extensions/Xrandr.h>,
// whose package neither GLFW's nor Xlib's development package depends on, and the
// tests need nothing of RandR.
extern "C" {
GLFWAPI Display* glfwGetX11Display(void);
GLFWAPI Window glfwGetX11Window(GLFWwindow* window);
}

namespace marrowfell::testing {

std::optional<std::vector<unsigned long>> x11_icon_property(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    const Atom name = XInternAtom(display, "_NET_WM_ICON", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    // Up to 4M items: a whole 1024-pixel icon and then some.
    if (XGetWindowProperty(display, glfwGetX11Window(window), name, 0, 1L << 22, False,
                           AnyPropertyType, &type, &format, &count, &left, &data) != Success)
        return std::nullopt;
    std::optional<std::vector<unsigned long>> items;
    if (type != None) {
        items.emplace();
        if (format == 32 && data != nullptr) {
            // Xlib hands 32-bit items back as signed longs: the high bits of a
            // value over 0x7FFFFFFF are copies of bit 31.
            const auto* first = reinterpret_cast<const unsigned long*>(data);
            for (unsigned long i = 0; i < count; ++i) items->push_back(first[i] & 0xFFFFFFFFul);
        }
    }
    if (data != nullptr) XFree(data);
    return items;
}

bool x11_window_viewable(GLFWwindow* window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(glfwGetX11Display(), glfwGetX11Window(window), &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

bool is_ping_reply(const XEvent& event, Atom protocols, const XClientMessageEvent& ping) {
    return event.type == ClientMessage && event.xclient.message_type == protocols &&
           event.xclient.format == 32 && event.xclient.data.l[0] == ping.data.l[0] &&
           event.xclient.data.l[1] == ping.data.l[1] && event.xclient.data.l[2] == ping.data.l[2];
}

// Reads events until the reply to `ping` comes or `limit` passes.
bool wait_for_ping_reply(Display* display, const XClientMessageEvent& ping,
                         std::chrono::milliseconds limit) {
    const Atom protocols = ping.message_type;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event{};
            XNextEvent(display, &event);
            if (is_ping_reply(event, protocols, ping)) return true;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd readable{ConnectionNumber(display), POLLIN, 0};
        (void)poll(&readable, 1, static_cast<int>(left.count()));
    }
}

}  // namespace

unsigned long x11_window_id(GLFWwindow* window) {
    return glfwGetX11Window(window);
}

bool x11_ping(unsigned long window, std::chrono::milliseconds limit) {
    const DisplayHandle display(XOpenDisplay(nullptr));
    if (!display) return false;
    // The reply goes to the root window with the substructure masks, as window
    // managers (which redirect the root's substructure) expect.
    XSelectInput(display.get(), DefaultRootWindow(display.get()), SubstructureNotifyMask);
    XClientMessageEvent ping{};
    ping.type = ClientMessage;
    ping.window = window;
    ping.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    ping.format = 32;
    ping.data.l[0] = static_cast<long>(XInternAtom(display.get(), "_NET_WM_PING", False));
    ping.data.l[1] = 0x5eed;  // the "timestamp" the reply must carry back
    ping.data.l[2] = static_cast<long>(window);
    XEvent event{};
    event.xclient = ping;
    // No event mask: the message goes to the client that created the window.
    if (XSendEvent(display.get(), window, False, NoEventMask, &event) == 0) return false;
    XFlush(display.get());
    return wait_for_ping_reply(display.get(), ping, limit);
}

bool set_x_resources(std::string_view resources) {
    // Closing flushes the request.
    const DisplayHandle display(XOpenDisplay(nullptr));
    if (!display) return false;
    XChangeProperty(display.get(), DefaultRootWindow(display.get()), XA_RESOURCE_MANAGER, XA_STRING,
                    8, PropModeReplace, reinterpret_cast<const unsigned char*>(resources.data()),
                    static_cast<int>(resources.size()));
    return true;
}

}  // namespace marrowfell::testing
