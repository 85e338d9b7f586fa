#include "screens/eula.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>

#include "screens/widgets.hpp"
#include "ui/fonts.hpp"

namespace marrowfell::screens {
namespace {

using ui::kBodyTextSize;
using ui::kSmallTextSize;

constexpr std::array<std::string_view, 4> kAgreementItems = {
    "Use the software for personal or commercial purposes under the MIT License",
    "Not use the software for unlawful purposes or to harm others",
    "Accept that the software is provided \"as is\" without warranty",
    "Our Privacy Policy regarding data collection and usage",
};

constexpr float kAgreementBoxMaxHeight = 150.0f;
// With every gap and size of the screen the window is too short for a 150-point
// box: the box gives up height so that the check box, the button and the hint
// stay inside the window, but keeps a few lines.
constexpr float kAgreementBoxMinHeight = 60.0f;
constexpr float kAgreementMargin = 60.0f;
constexpr float kHintGap = 8.0f;

void title_block() {
    gap(30);
    centred_label("Marrowfell", 36, strong_text_colour());
    gap(8);
    centred_label("Voice Communication", 16, weak_text_colour());
    gap(30);
    centred_label("End User License Agreement", 18, body_text_colour());
    gap(15);
}

void agreement_text(float content_width) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + content_width);
    label("IMPORTANT: Please read this agreement carefully before using this software.",
          kBodyTextSize, strong_text_colour());
    gap(10);
    label("By installing Marrowfell, you agree to:", kBodyTextSize, body_text_colour());
    gap(8);
    for (const std::string_view item : kAgreementItems) {
        label("  \xE2\x80\xA2", kBodyTextSize, body_text_colour());  // U+2022 bullet
        ImGui::SameLine();
        label(item, kBodyTextSize, body_text_colour());
        gap(4);
    }
    gap(10);
    label("THE SOFTWARE IS PROVIDED WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED.",
          kSmallTextSize, weak_text_colour());
    ImGui::PopTextWrapPos();
}

void agreement_box(float max_height) {
    row_gap(30, true);
    // The text runs 60 points narrower than the room the row offers; the box
    // hugs it, with its scroll bar right after the text.
    const float content_width = std::max(1.0f, ImGui::GetContentRegionAvail().x - kAgreementMargin);
    const ScrollBox box("agreement", content_width + ImGui::GetStyle().ScrollbarSize, max_height);
    agreement_text(content_width);
}

}  // namespace

bool render_eula(bool& eula_checkbox, std::string_view eula_url,
                 const std::function<void(std::string_view)>& open_link) {
    title_block();
    // The height of everything below the box, measured in the previous frame
    // (kept in the panel's ImGui storage).
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID below_key = ImGui::GetID("height below agreement");
    const float room = ImGui::GetContentRegionAvail().y - storage->GetFloat(below_key, 0.0f);
    agreement_box(std::clamp(room, kAgreementBoxMinHeight, kAgreementBoxMaxHeight));
    const float box_bottom = ImGui::GetCursorPosY();
    gap(15);

    row_gap(30, true);
    label("Read the full EULA at:", kBodyTextSize, body_text_colour());
    ImGui::SameLine();
    if (hyperlink(eula_url) && open_link) open_link(eula_url);
    gap(20);

    row_gap(30, true);
    ImGui::Checkbox("I agree to the Marrowfell End User License Agreement", &eula_checkbox);
    gap(25);

    // The box is read after the check box has drawn, so a tick or untick
    // shows on the button and the hint in the same frame.
    const bool accepted = centred_button("Install", 16, ImVec2(140, 44), eula_checkbox);
    float hint_height = kHintGap;
    {
        const FontScope small(kSmallTextSize);
        hint_height += ImGui::GetFontSize();
    }
    if (!eula_checkbox) {
        gap(kHintGap);
        centred_label("Please accept the EULA to continue", kSmallTextSize, weak_text_colour());
    }
    gap(20);
    // The hint's room is kept even while it is hidden, so that ticking the box
    // never resizes the agreement box and moves the check box under the pointer.
    storage->SetFloat(below_key,
                      ImGui::GetCursorPosY() - box_bottom + (eula_checkbox ? hint_height : 0.0f));
    return accepted;
}

}  // namespace marrowfell::screens
