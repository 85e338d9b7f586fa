/*
 * Checks display_scale over a table: the first expected number is the content scale divided by the
 * framebuffer ratio, as 2 / 2 = 1, the second is the content scale itself, and a zero input counts
 * as 1.
 */
#include "ui/display_scale.hpp"

#include <gtest/gtest.h>

namespace marrowfell::ui {
namespace {

TEST(DisplayScale, PointsFromTheDesktopsScaleAndTheFramebuffer) {
    struct Case {
        const char* display;
        float content_scale, framebuffer_ratio;
        DisplayScale expected;
    };
    const Case cases[] = {
        {"ordinary screen", 1, 1, {1, 1}},
        {"X11 at 192 dpi: the window is in pixels", 2, 1, {2, 2}},
        {"X11 at 144 dpi", 1.5f, 1, {1.5f, 1.5f}},
        {"dense macOS screen: the window is in points", 2, 2, {1, 2}},
        {"no scale reported", 0, 1, {1, 1}},
        {"no framebuffer yet", 2, 0, {2, 2}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(display_scale(c.content_scale, c.framebuffer_ratio), c.expected) << c.display;
    }
}

}  // namespace
}  // namespace marrowfell::ui
