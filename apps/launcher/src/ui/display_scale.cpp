#include "ui/display_scale.hpp"

namespace marrowfell::ui {
namespace {

float positive_or_one(float value) {
    return value > 0.0f ? value : 1.0f;
}

}  // namespace

DisplayScale display_scale(float content_scale, float framebuffer_ratio) {
    const float pixels_per_unit = positive_or_one(framebuffer_ratio);
    // Where the framebuffer already holds the desktop's scale (macOS), window
    // coordinates are points; where it does not (X11), they are pixels and a
    // point spans content_scale of them.
    const float units_per_point = positive_or_one(content_scale) / pixels_per_unit;
    return {units_per_point, units_per_point * pixels_per_unit};
}

void use_display_scale(ImGuiIO& io, DisplayScale scale) {
    const float k = scale.units_per_point;
    if (k == 1.0f) return;  // already points: leave every value exactly as it was
    io.DisplaySize = ImVec2(io.DisplaySize.x / k, io.DisplaySize.y / k);
    io.DisplayFramebufferScale = ImVec2(scale.pixels_per_point, scale.pixels_per_point);
    if (ImGui::IsMousePosValid(&io.MousePos))
        io.MousePos = ImVec2(io.MousePos.x / k, io.MousePos.y / k);
}

}  // namespace marrowfell::ui
