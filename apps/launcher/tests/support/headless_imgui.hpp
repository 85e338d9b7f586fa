// A Dear ImGui context without a window or renderer, for drawing screens in
// tests: the launcher's real fonts, theme (but for the colour of the keyboard's
// focus, see focus_rectangle), central panel and keyboard handling;
// simulated mouse and key input; and readers that turn the last frame's
// vertices back into the texts drawn, with their place, colour and size, and
// into the keyboard's focus rectangle. One object per test, on the test thread;
// it is the current ImGui context while it lives.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/frame_host.hpp"

namespace marrowfell::testing {

// One line of text as drawn: consecutive glyphs of one font, size and colour
// on one baseline. Spaces are restored from the glyphs' advances.
struct DrawnText {
    std::string text;
    ImVec2 min;
    ImVec2 max;
    ImU32 colour = 0;
    float size = 0.0f;  // logical points

    ImVec2 centre() const { return {(min.x + max.x) / 2, (min.y + max.y) / 2}; }
};

class HeadlessImGui {
public:
    explicit HeadlessImGui(ImVec2 display_size = {500, 420});
    ~HeadlessImGui();
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    // One frame of `seconds` (1/60 by default): the current mouse state, the
    // central panel around `draw`, then rendering.
    void frame(const std::function<void()>& draw);
    void set_frame_time(float seconds) { frame_seconds_ = seconds; }

    // Mouse state for the following frames (Dear ImGui 1.86 reads it at the
    // start of each frame).
    void set_mouse(ImVec2 position, bool down);

    // Hovers over `position`, presses, releases and draws once more: four
    // frames, returning what `draw` returned in each.
    std::vector<bool> click(ImVec2 position, const std::function<bool()>& draw);

    // Presses `key` (with Shift when asked) for one frame, releases it and draws
    // once more: three frames, returning what `draw` returned in each.
    std::vector<bool> press_key(ImGuiKey key, const std::function<bool()>& draw,
                                bool shift = false);

    // The keyboard's focus rectangle as the last frame drew it, if it did. The
    // context draws it in a colour of its own, which no screen uses.
    std::optional<ImRect> focus_rectangle() const;

    // The texts of the last frame, in drawing order.
    std::vector<DrawnText> texts() const;
    // The first drawn line containing `needle`.
    std::optional<DrawnText> find_text(std::string_view needle) const;

private:
    ImGuiContext* context_ = nullptr;
    float frame_seconds_ = 1.0f / 60.0f;
};

// The texts of the current context's last rendered frame, in drawing order and
// in logical points: what HeadlessImGui::texts reads, for a real window too.
std::vector<DrawnText> drawn_texts();

// A FrameHost that records what a frame asked for; uploads return distinct
// fake texture handles (1, 2, ...), which a headless frame can draw.
class RecordingFrameHost final : public ui::FrameHost {
public:
    void request_repaint_after(std::chrono::milliseconds delay) override {
        repaint_requests.push_back(delay);
    }
    ImTextureID upload_texture(const icon::Picture& picture) override;

    std::vector<std::chrono::milliseconds> repaint_requests;
    std::vector<icon::Picture> uploads;
};

}  // namespace marrowfell::testing
