#include "ui/panel.hpp"

#include "ui/keyboard.hpp"

namespace marrowfell::ui {

void apply_dark_theme(ImGuiStyle& style) {
    ImGui::StyleColorsDark(&style);
    style.WindowRounding = 0.0f;
    style.WindowBorderSize = 0.0f;
    style.WindowPadding = ImVec2(8.0f, 8.0f);
    // Screens place every vertical gap themselves, so items stack with no
    // spacing of their own; side by side they keep 8 points.
    style.ItemSpacing = ImVec2(8.0f, 0.0f);
    style.FrameRounding = 3.0f;
    style.GrabRounding = 3.0f;
    style.ScrollbarRounding = 3.0f;
    // Body text a shade below white, so strong text (white) stands out from it.
    style.Colors[ImGuiCol_Text] = ImVec4(0.86f, 0.86f, 0.86f, 1.0f);
}

void begin_central_panel() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    // No background: the frame is cleared to the panel's colour first (see
    // Shell), and a background quad would paint every pixel of the window a
    // second time, which is a good part of a frame for a software renderer.
    constexpr ImGuiWindowFlags kFlags =
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
        ImGuiWindowFlags_NoNavFocus | ImGuiWindowFlags_NoBackground;
    // NoDecoration hides the scrollbar too; give it back so that content taller
    // than the window stays reachable.
    ImGui::Begin("##central_panel", nullptr, kFlags & ~ImGuiWindowFlags_NoScrollbar);
    begin_keyboard_focus();
}

void end_central_panel() {
    end_keyboard_focus();
    ImGui::End();
}

}  // namespace marrowfell::ui
