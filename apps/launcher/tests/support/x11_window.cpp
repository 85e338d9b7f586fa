#include "support/x11_window.hpp"

#include <GLFW/glfw3.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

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

bool set_x_resources(std::string_view resources) {
    struct Closer {
        void operator()(Display* display) const { XCloseDisplay(display); }
    };
    // Closing flushes the request.
    const std::unique_ptr<Display, Closer> display(XOpenDisplay(nullptr));
    if (!display) return false;
    XChangeProperty(display.get(), DefaultRootWindow(display.get()), XA_RESOURCE_MANAGER, XA_STRING,
                    8, PropModeReplace, reinterpret_cast<const unsigned char*>(resources.data()),
                    static_cast<int>(resources.size()));
    return true;
}

}  // namespace marrowfell::testing
