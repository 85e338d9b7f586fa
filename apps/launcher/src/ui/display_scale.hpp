// How the window's coordinates, its framebuffer's pixels and the screens'
// logical points relate on a dense (HiDPI) display. macOS sizes windows in
// points and gives them a framebuffer twice as large; X11 sizes them in pixels,
// and the desktop's scale (Xft.dpi / 96) only says how large they should be.
// The shell opens the window at its size times that scale and hands Dear ImGui
// points throughout, so the screens lay out alike at every scale while the
// fonts are rasterised for the pixels. display_scale is a pure function (any
// thread); use_display_scale needs the current Dear ImGui context (window
// thread).
#pragma once

#include <imgui.h>

namespace marrowfell::ui {

struct DisplayScale {
    float units_per_point = 1.0f;   // window coordinates per logical point
    float pixels_per_point = 1.0f;  // framebuffer pixels per logical point

    bool operator==(const DisplayScale&) const = default;
};

// `content_scale`: the scale the desktop asks for (GLFW's window content
// scale); `framebuffer_ratio`: framebuffer pixels per window coordinate.
// Values that are not positive count as 1.
DisplayScale display_scale(float content_scale, float framebuffer_ratio);

// Rewrites the display size, framebuffer scale and mouse position that the
// platform backend wrote into `io` in window coordinates into logical points.
// Call between the backend's NewFrame and ImGui::NewFrame.
void use_display_scale(ImGuiIO& io, DisplayScale scale);

}  // namespace marrowfell::ui
