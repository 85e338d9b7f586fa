/*
 * Draws the working screens anew each frame from its arguments alone, from top to bottom in call
 * order, with gap() supplying the vertical space. The progress screen has two indented columns,
 * one for the overall bar and its transfer row and one for the separator and item rows;
 * begin_column and end_column must be paired around each, since they push and pop ImGui's group
 * and wrap position. The width begin_column returns is handed on to the bar, the separator and the
 * right-aligned estimate, so these share one right edge.
 */
#include "screens/progress_screens.hpp"

#include <algorithm>
#include <cmath>

#include "download/progress_text.hpp"
#include "screens/widgets.hpp"
#include "ui/fonts.hpp"

namespace marrowfell::screens {
namespace {

using download::DownloadItem;
using download::DownloadProgress;
using download::DownloadStatusKind;
using ui::kBodyTextSize;
using ui::kSmallTextSize;

constexpr float kSideMargin = 40.0f;
constexpr float kItemBarWidth = 100.0f;
constexpr float kSeparatorHeight = 6.0f;

// Opens a left-aligned column indented by the side margin and `2 *` that
// narrower than the room it is offered; text inside wraps at its right edge.
// Returns the column's width.
float begin_column() {
    row_gap(kSideMargin, true);
    // The group makes each new line inside it start at the indent instead of the window's left
    // edge.
    ImGui::BeginGroup();
    // With 480 points of room the indent leaves 440, and the column gets 360. The floor of 1 keeps
    // the width positive, because ImGui gives zero and negative item widths a meaning of their
    // own.
    const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x - 2 * kSideMargin);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    return width;
}

// Undoes begin_column in reverse order; after it the cursor is back at the left edge, below the
// group.
void end_column() {
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
}

void separator(float width) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // Rounded down to a whole coordinate so that the line stays sharp: a row starting at y 100
    // gets its line at 103.
    const float y = std::floor(origin.y + kSeparatorHeight / 2);
    ImGui::GetWindowDrawList()->AddLine(ImVec2(origin.x, y), ImVec2(origin.x + width, y),
                                        ImGui::GetColorU32(ImGuiCol_Separator));
    // Drawing through the draw list doesn't move the layout cursor, so the dummy item claims the
    // row's space.
    ImGui::Dummy(ImVec2(width, kSeparatorHeight));
}

void transfer_row(const DownloadProgress& progress, float column_width) {
    label(download::transfer_text(progress), kBodyTextSize, body_text_colour());
    if (const auto speed = download::speed_text(progress.speed)) {
        ImGui::SameLine();
        label(*speed, kBodyTextSize, weak_text_colour());
    }
    if (const auto eta = download::eta_text(progress.eta_seconds)) {
        // Right-aligned at the column's end; SameLine's offset counts from the
        // start of the column's group.
        const FontScope font(kBodyTextSize);
        const float width = ImGui::CalcTextSize(eta->c_str()).x;
        // In a 360-point column an estimate 60 points wide starts at 300. If it is wider than the
        // column the offset becomes 0, which SameLine takes as "right after the previous item".
        ImGui::SameLine(std::max(0.0f, column_width - width));
        ImGui::TextUnformatted(eta->c_str());
    }
}

void item_row(const DownloadItem& item) {
    // A total of 0 gives no meaningful fraction, so such an item shows only its icon and name even
    // while it downloads.
    const bool has_bar = item.status.is(DownloadStatusKind::Downloading) && item.total_bytes != 0;
    // A row with a bar is as tall as the bar; its labels sit on its middle.
    if (has_bar) ImGui::AlignTextToFramePadding();
    const StatusIcon icon = status_icon(item.status.kind);
    label(icon.glyph, kBodyTextSize, icon.colour);
    row_gap(8);
    label(item.name, kBodyTextSize, body_text_colour());
    if (has_bar) {
        row_gap(10);
        progress_bar(progress_fraction(item.downloaded_bytes, item.total_bytes), kItemBarWidth,
                     false);
    }
    if (item.status.is(DownloadStatusKind::Failed)) {
        row_gap(10);
        // Small text centred on the body line it follows.
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (kBodyTextSize - kSmallTextSize) / 2);
        label(item.status.message, kSmallTextSize, kErrorRed);
    }
}

}  // namespace

void render_status(std::string_view text) {
    gap(100);
    centred_spinner();
    gap(20);
    centred_label(text, 16, body_text_colour());
}

void render_progress(const DownloadProgress& progress, bool is_update) {
    gap(40);
    centred_label(is_update ? "Updating Marrowfell" : "Installing Marrowfell", 24,
                  body_text_colour());
    gap(30);

    const float bar_column = begin_column();
    progress_bar(progress_fraction(progress.downloaded_bytes, progress.total_bytes), bar_column,
                 true);
    gap(10);
    transfer_row(progress, bar_column);
    end_column();

    gap(25);

    const float item_column = begin_column();
    separator(item_column);
    gap(10);
    for (const DownloadItem& item : progress.items) {
        item_row(item);
        gap(6);
    }
    end_column();
}

bool render_error(std::string_view message) {
    gap(80);
    centred_label("\xE2\x9D\x8C", 48, body_text_colour());  // U+274C cross mark
    gap(20);
    centred_label("Installation Error", 20, strong_text_colour());
    gap(15);
    centred_label(message, kBodyTextSize, kErrorRed);
    gap(30);
    // A zero minimum leaves the button at the size of its text plus the frame padding.
    return centred_button("Retry", 14, ImVec2(0, 0));
}

void render_launching(std::optional<ImTextureID> logo) {
    gap(100);
    if (logo) {
        centred_image(*logo, ImVec2(64, 64));
    } else {
        centred_label("MF", 48, strong_text_colour());
    }
    gap(20);
    centred_label("Launching Marrowfell...", 18, body_text_colour());
}

}  // namespace marrowfell::screens
