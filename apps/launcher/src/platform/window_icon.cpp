#include "platform/window_icon.hpp"

#include <GLFW/glfw3.h>

#include <span>
#include <utility>

#if defined(__linux__)
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace marrowfell::platform {
namespace {

bool has_pixels(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
    return width > 0 && height > 0 &&
           rgba.size() / 4 / width >= height;  // divided, so that no product can overflow
}

std::future<void> ready() {
    std::promise<void> done;
    done.set_value();
    return done.get_future();
}

void send_through_glfw(GLFWwindow* window, PreparedIcon& icon) {
    if (icon.rgba.empty()) return;
    GLFWimage image{icon.width, icon.height, icon.rgba.data()};
    glfwSetWindowIcon(window, 1, &image);
    // Some platforms (Wayland, macOS) have no window icons; that is no failure.
    glfwGetError(nullptr);
}

#if defined(__linux__)
std::vector<unsigned long> x11_icon_property(std::uint32_t width, std::uint32_t height,
                                             std::span<const std::uint8_t> rgba) {
    const std::size_t pixels = std::size_t{width} * height;
    std::vector<unsigned long> property;
    property.reserve(2 + pixels);
    property.push_back(width);
    property.push_back(height);
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = rgba.data() + 4 * i;
        property.push_back((static_cast<unsigned long>(p[3]) << 24) |
                           (static_cast<unsigned long>(p[0]) << 16) |
                           (static_cast<unsigned long>(p[1]) << 8) | p[2]);
    }
    return property;
}
#endif

}  // namespace

PreparedIcon prepare_window_icon(std::uint32_t width, std::uint32_t height,
                                 std::vector<std::uint8_t> rgba) {
    PreparedIcon icon;
    if (!has_pixels(width, height, rgba)) return icon;
    icon.width = static_cast<int>(width);
    icon.height = static_cast<int>(height);
    rgba.resize(std::size_t{4} * width * height);
#if defined(__linux__)
    icon.x11_property = x11_icon_property(width, height, rgba);
#endif
    icon.rgba = std::move(rgba);
    return icon;
}

std::future<void> send_window_icon(GLFWwindow* window, PreparedIcon icon) {
#if defined(__linux__)
    Display* display = glfwGetX11Display();
    const Window x11_window = display != nullptr ? glfwGetX11Window(window) : None;
    glfwGetError(nullptr);  // not on X11: GLFW's call below does what the platform has
    if (x11_window != None && !icon.x11_property.empty()) {
        return std::async(std::launch::async, [display, x11_window, icon = std::move(icon)] {
            const Atom property = XInternAtom(display, "_NET_WM_ICON", False);
            XChangeProperty(display, x11_window, property, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(icon.x11_property.data()),
                            static_cast<int>(icon.x11_property.size()));
            XFlush(display);
        });
    }
#endif
    send_through_glfw(window, icon);
    return ready();
}

}  // namespace marrowfell::platform
