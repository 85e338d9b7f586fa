#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "screens/eula.hpp"
#include "support/headless_imgui.hpp"
#include "support/x11_window.hpp"
#include "support/xvfb.hpp"
#include "ui/shell.hpp"

namespace marrowfell::ui {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

WindowOptions launcher_window() {
    return {"Marrowfell Launcher", 500, 420, [] {
                icon::Picture icon;
                icon.width = icon.height = 16;
                icon.rgba.assign(4 * 16 * 16, 200);
                return icon;
            }};
}

void close_window() {
    glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE);
}

TEST(Window, FailsWithTheToolkitsOwnTextWithoutADisplay) {
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display != nullptr ? display : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const auto shell = Shell::open(launcher_window());
    if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);

    ASSERT_FALSE(shell.has_value());
    const std::string prefix = "GLFW error: ";
    EXPECT_EQ(shell.error().message.substr(0, prefix.size()), prefix);
    EXPECT_GT(shell.error().message.size(), prefix.size() + 5) << shell.error().message;
}

class RealWindow : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(xvfb_.ok()) << xvfb_.error(); }
    testing::Xvfb xvfb_;
};

TEST_F(RealWindow, IsFixedSizeAndCentredOnTheScreen) {
    auto shell = Shell::open(launcher_window());
    ASSERT_TRUE(shell.has_value()) << shell.error().message;
    int width = 0, height = 0, x = 0, y = 0, resizable = -1;
    bool textures_work = false;
    const auto run = (*shell)->run([&](FrameHost& host) {
        GLFWwindow* window = glfwGetCurrentContext();
        glfwGetWindowSize(window, &width, &height);
        glfwGetWindowPos(window, &x, &y);
        resizable = glfwGetWindowAttrib(window, GLFW_RESIZABLE);
        icon::Picture picture{std::vector<std::uint8_t>(4 * 8 * 8, 255), 8, 8};
        const ImTextureID texture = host.upload_texture(picture);
        ImGui::Image(texture, ImVec2(64, 64));
        textures_work = texture != nullptr && glGetError() == GL_NO_ERROR;
        close_window();
    });
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(width, 500);
    EXPECT_EQ(height, 420);
    EXPECT_EQ(x, (1280 - 500) / 2);
    EXPECT_EQ(y, (1024 - 420) / 2);
    EXPECT_EQ(resizable, GLFW_FALSE);
    EXPECT_TRUE(textures_work);
}

// The icon follows the first frame; frames after it are drawn at once until the
// property is there or kIconFrames have gone by.
constexpr int kIconFrames = 10;

// The icon reaches the X server whole, in the layout window managers read
// (width, height, then 0xAARRGGBB rows), once the window is on the screen.
TEST_F(RealWindow, HandsItsIconToTheServer) {
    struct Case {
        std::uint32_t width, height;
    };
    // Wider than tall, so that swapped dimensions show; the larger one is a
    // request of a third of a megabyte and must arrive whole and in order.
    for (const Case c : {Case{3, 2}, Case{300, 290}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // Neighbouring bytes differ, so a swapped channel or pixel shows.
        std::vector<std::uint8_t> rgba(std::size_t{4} * c.width * c.height);
        for (std::size_t i = 0; i < rgba.size(); ++i)
            rgba[i] = static_cast<std::uint8_t>(10 + 7 * i + i / 251);
        WindowOptions options = launcher_window();
        options.draw_icon = [&] { return icon::Picture{rgba, c.width, c.height}; };
        auto shell = Shell::open(options);
        ASSERT_TRUE(shell.has_value()) << shell.error().message;

        std::optional<std::vector<unsigned long>> property;
        bool viewable = false;
        int frames = 0;
        const auto run = (*shell)->run([&](FrameHost& host) {
            GLFWwindow* window = glfwGetCurrentContext();
            property = testing::x11_icon_property(window);
            viewable = testing::x11_window_viewable(window);
            if (property || ++frames == kIconFrames) close_window();
            host.request_repaint_after(0ms);
        });
        ASSERT_TRUE(run.has_value());

        std::vector<unsigned long> expected{c.width, c.height};
        for (std::size_t i = 0; i < std::size_t{c.width} * c.height; ++i) {
            const std::uint8_t* p = rgba.data() + 4 * i;
            expected.push_back((unsigned long)p[3] << 24 | (unsigned long)p[0] << 16 |
                               (unsigned long)p[1] << 8 | p[2]);
        }
        ASSERT_TRUE(property.has_value());
        EXPECT_EQ(property->size(), expected.size());
        EXPECT_TRUE(*property == expected);  // not printed: a quarter of a million items
        EXPECT_TRUE(viewable);
    }
}

// A picture with fewer bytes than its size needs sets no icon rather than
// reading past the pixels.
TEST_F(RealWindow, OpensWithoutAnIconWhenThePictureIsShort) {
    WindowOptions options = launcher_window();
    options.draw_icon = [] {
        return icon::Picture{std::vector<std::uint8_t>(4 * 16 * 16 - 1), 16, 16};
    };
    auto shell = Shell::open(options);
    ASSERT_TRUE(shell.has_value()) << shell.error().message;
    std::optional<std::vector<unsigned long>> property;
    int frames = 0;
    const auto run = (*shell)->run([&](FrameHost& host) {
        property = testing::x11_icon_property(glfwGetCurrentContext());
        if (++frames == kIconFrames) close_window();
        host.request_repaint_after(0ms);
    });
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(property, std::nullopt);
}

// Frames come every requested delay; without a request the loop sleeps
// until input instead of spinning.
TEST_F(RealWindow, DrawsOnRequestAndOtherwiseSleeps) {
    constexpr auto kRun = 1000ms;
    for (const bool repaint : {true, false}) {
        SCOPED_TRACE(repaint ? "repainting every 50 ms" : "no repaint requested");
        auto shell = Shell::open(launcher_window());
        ASSERT_TRUE(shell.has_value()) << shell.error().message;
        std::atomic<bool> time_up = false;
        // The only way to wake a sleeping loop from outside is an event.
        std::thread waker([&] {
            std::this_thread::sleep_for(kRun);
            time_up = true;
            glfwPostEmptyEvent();
        });
        int frames = 0;
        const auto run = (*shell)->run([&](FrameHost& host) {
            ++frames;
            if (time_up) close_window();
            if (repaint) host.request_repaint_after(50ms);
        });
        waker.join();
        ASSERT_TRUE(run.has_value());
        if (repaint) {
            EXPECT_GE(frames, 10);  // about 20 in a second
            EXPECT_LE(frames, 40);
        } else {
            // The settling frames at the start, maybe one for an event of the
            // window appearing, and the one that closes it.
            EXPECT_LE(frames, 8);
        }
    }
}

// A worker's wake draws one frame at once, without the settling frames of input, in
// a loop that requested no repaint; once the shell is gone, waking does nothing.
TEST_F(RealWindow, AWakerDrawsOneFrameNowAndOutlivesTheShell) {
    constexpr int kWakes = 5;
    auto shell = Shell::open(launcher_window());
    ASSERT_TRUE(shell.has_value()) << shell.error().message;
    const std::function<void()> wake = (*shell)->waker();
    std::atomic<int> frames = 0;
    std::atomic<bool> time_up = false;
    std::thread worker([&] {
        std::this_thread::sleep_for(300ms);  // past the settling frames of the start
        for (int i = 0; i < kWakes; ++i) {
            const int before = frames;
            wake();
            // Each wake is answered by a frame; a generous bound, for a loaded machine.
            for (int wait = 0; wait < 500 && frames == before; ++wait)
                std::this_thread::sleep_for(10ms);
        }
        time_up = true;
        wake();
    });
    int woken_frames = -1;
    const auto run = (*shell)->run([&](FrameHost&) {
        ++frames;
        if (time_up) {
            woken_frames = frames;
            close_window();
        }
    });
    worker.join();
    ASSERT_TRUE(run.has_value());
    // The settling frames at the start, maybe one for the window appearing, one per
    // wake (not three), and the one that closes it.
    EXPECT_GE(woken_frames, kWakes + 1);
    EXPECT_LE(woken_frames, 4 + 1 + kWakes + 1);
    shell->reset();
    wake();  // GLFW is gone: must neither crash nor post
}

// An X11 desktop at twice the usual density says so with Xft.dpi in the
// server's resource database, which GLFW reads when it starts.
std::string xft_dpi(int dpi) {
    return "Xft.dpi:\t" + std::to_string(dpi) + "\n";
}

TEST_F(RealWindow, OnADenseDisplayIsTwiceAsLargeInPixelsAndWorksInPoints) {
    ASSERT_TRUE(testing::set_x_resources(xft_dpi(192)));
    auto shell = Shell::open(launcher_window());
    ASSERT_TRUE(shell.has_value()) << shell.error().message;
    int frame = 0, pixel_width = 0, pixel_height = 0, x = 0, y = 0;
    ImVec2 display, framebuffer_scale, mouse;
    float font_pixels = 0, font_points = 0;
    const auto run = (*shell)->run([&](FrameHost& host) {
        GLFWwindow* window = glfwGetCurrentContext();
        if (frame++ == 0) {
            glfwSetCursorPos(window, 200, 100);  // in the window's pixels
            host.request_repaint_after(0ms);
            return;
        }
        glfwGetFramebufferSize(window, &pixel_width, &pixel_height);
        glfwGetWindowPos(window, &x, &y);
        const ImGuiIO& io = ImGui::GetIO();
        display = io.DisplaySize;
        framebuffer_scale = io.DisplayFramebufferScale;
        mouse = io.MousePos;
        font_pixels = ImGui::GetFont()->FontSize;
        font_points = ImGui::GetFontSize();
        close_window();
    });
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(pixel_width, 1000);
    EXPECT_EQ(pixel_height, 840);
    EXPECT_EQ(x, (1280 - 1000) / 2);
    EXPECT_EQ(y, (1024 - 840) / 2);
    EXPECT_EQ(display.x, 500);
    EXPECT_EQ(display.y, 420);
    EXPECT_EQ(framebuffer_scale.x, 2);
    EXPECT_EQ(mouse.x, 100);
    EXPECT_EQ(mouse.y, 50);
    // Text rasterised for the pixels, shown at its size in points.
    EXPECT_EQ(font_pixels, 28);
    EXPECT_EQ(font_points, 14);
}

// The licence screen, the one that fills the window, drawn at 96 and 192 dpi:
// every text at the same size and place in points (glyph edges fall on whole
// pixels, so they may move by a point at most).
TEST_F(RealWindow, ScreensLayOutAtTwiceTheDensityAsAtOnce) {
    std::vector<testing::DrawnText> at[2];
    for (const int scale : {1, 2}) {
        ASSERT_TRUE(testing::set_x_resources(xft_dpi(96 * scale)));
        auto shell = Shell::open(launcher_window());
        ASSERT_TRUE(shell.has_value()) << shell.error().message;
        int frames = 0;
        bool ticked = false;
        const auto run = (*shell)->run([&](FrameHost& host) {
            screens::render_eula(ticked, "https://marrowfell.example/eula", {});
            host.request_repaint_after(0ms);
            if (++frames == 5) close_window();
        });
        ASSERT_TRUE(run.has_value());
        at[scale - 1] = testing::drawn_texts();  // the last frame, in points
    }
    ASSERT_GT(at[0].size(), 10u);
    ASSERT_EQ(at[1].size(), at[0].size());
    for (std::size_t i = 0; i < at[0].size(); ++i) {
        const testing::DrawnText& once = at[0][i];
        const testing::DrawnText& twice = at[1][i];
        SCOPED_TRACE(once.text);
        EXPECT_EQ(twice.text, once.text);
        EXPECT_FLOAT_EQ(twice.size, once.size);
        EXPECT_NEAR(twice.min.x, once.min.x, 1.0f);
        EXPECT_NEAR(twice.min.y, once.min.y, 1.0f);
        EXPECT_NEAR(twice.max.x, once.max.x, 1.0f);
        EXPECT_NEAR(twice.max.y, once.max.y, 1.0f);
    }
}

}  // namespace
}  // namespace marrowfell::ui
