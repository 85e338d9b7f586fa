// Layout helpers and the widgets Dear ImGui lacks (spinner, hyperlink, a
// scroll box that shrinks to its content, a progress bar with its percentage),
// plus the colours and icons the screens share. Stateless drawing into the
// current ImGui window: window thread only, inside a frame.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "download/download_types.hpp"

namespace marrowfell::screens {

inline constexpr ImU32 kErrorRed = IM_COL32(255, 0, 0, 255);

// The theme's emphasised, ordinary and dimmed text colours.
ImU32 strong_text_colour();
ImU32 body_text_colour();
ImU32 weak_text_colour();

struct StatusIcon {
    const char* glyph;  // UTF-8, drawn with the text fonts
    ImU32 colour;
};
StatusIcon status_icon(download::DownloadStatusKind kind);

// downloaded / total as floats, capped at 1; 0 when total is 0.
float progress_fraction(std::uint64_t downloaded, std::uint64_t total);
// The fraction as a whole percentage, truncated: 0.999 -> "99%".
std::string percentage_text(float fraction);

// Pushes the font baked closest to `points` for the scope's lifetime.
class FontScope {
public:
    explicit FontScope(float points);
    ~FontScope();
    FontScope(const FontScope&) = delete;
    FontScope& operator=(const FontScope&) = delete;
};

// Vertical space of `points` (the theme adds none between items).
void gap(float points);
// Horizontal space of `points` between the last item and the next one, which
// stays on the current row. Pass first_in_row for a gap that opens a row.
void row_gap(float points, bool first_in_row = false);

// Label at `points`, wrapped at the right edge of the current column.
void label(std::string_view text, float points, ImU32 colour);
// Label at `points` in a centred column: every (wrapped) line centred.
void centred_label(std::string_view text, float points, ImU32 colour);

// The busy spinner, `size` points square (0: the height of a button),
// animated from ImGui's clock, in the body text colour.
void spinner(float size = 0.0f);
void centred_spinner(float size = 0.0f);

// A button with its text at `points`, at least `min_size` large, centred in
// the column; greyed and unclickable unless `enabled`. True on the click.
bool centred_button(const char* text, float points, ImVec2 min_size, bool enabled = true);

// Link-coloured text, underlined under the pointer; true on a primary click
// (or Space or Enter while it has the keyboard's focus).
bool hyperlink(std::string_view text);

// `texture` drawn at `size` points, centred in the column.
void centred_image(ImTextureID texture, ImVec2 size);

// A bar `width` points wide and a button high, filled to `fraction` with its
// percentage inside. An animated bar also turns a small spinner at its left
// end while it is not full.
void progress_bar(float fraction, float width, bool animated);

// A vertical scroll area `width` points wide, as tall as its content up to
// `max_height`. The content height is measured at end() and used from the
// next frame on (kept in ImGui's per-window storage); the first frame shows
// the full max_height.
class ScrollBox {
public:
    ScrollBox(const char* id, float width, float max_height);
    ~ScrollBox();
    ScrollBox(const ScrollBox&) = delete;
    ScrollBox& operator=(const ScrollBox&) = delete;

private:
    ImGuiID height_key_;
    ImGuiStorage* parent_storage_;
};

}  // namespace marrowfell::screens
