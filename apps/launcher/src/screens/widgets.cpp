/*
 * Builds the screens' widgets from ImGui items and direct draw-list calls. Draw-list output takes
 * no room in the layout, so widgets that paint by hand also submit an item, such as a dummy or an
 * invisible button, to reserve their space and, for the link, to receive clicks. Centred variants
 * first work out the final width, then move the cursor, then draw. Font, ID and colour pushes are
 * popped within the same call or scope. What lasts between frames is the content height that
 * ScrollBox stores in its parent window's ImGui storage.
 */
#include "screens/widgets.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "ui/fonts.hpp"

namespace marrowfell::screens {
namespace {

constexpr ImU32 kLinkColour = IM_COL32(90, 170, 255, 255);
constexpr ImU32 kIconGrey = IM_COL32(160, 160, 160, 255);
constexpr ImU32 kIconLightBlue = IM_COL32(173, 216, 230, 255);
constexpr ImU32 kIconGreen = IM_COL32(0, 255, 0, 255);

// Moves the cursor so that an item `width` wide is centred in the column.
void centre_next_item(float width) {
    const float avail = ImGui::GetContentRegionAvail().x;
    // A 140-point item in 500 points of room moves right by 180; one that doesn't fit stays at the
    // left edge.
    if (width < avail)
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::floor((avail - width) / 2));
}

// Length in bytes of the UTF-8 character at `text` (at least 1).
int utf8_length(const char* text, const char* end) {
    unsigned int ignored = 0;
    return std::max(1, ImTextCharFromUtf8(&ignored, text, end));
}

// A turning arc in a circle of `radius` around `centre`.
void draw_spinner(ImDrawList* draw_list, ImVec2 centre, float radius, float thickness,
                  ImU32 colour) {
    const auto time = static_cast<float>(ImGui::GetTime());
    const float start = time * 5.0f;
    // The arc's length swings between a quarter and three quarters of the circle (0.5 to 1.5 times
    // pi) while its start advances 5 radians a second.
    const float sweep = IM_PI * (1.0f + 0.5f * std::sin(time * 2.0f));
    draw_list->PathClear();
    draw_list->PathArcTo(centre, radius, start, start + sweep, 24);
    draw_list->PathStroke(colour, 0, thickness);
}

}  // namespace

ImU32 strong_text_colour() {
    return IM_COL32(255, 255, 255, 255);
}
ImU32 body_text_colour() {
    return ImGui::GetColorU32(ImGuiCol_Text);
}
ImU32 weak_text_colour() {
    return ImGui::GetColorU32(ImGuiCol_TextDisabled);
}

StatusIcon status_icon(download::DownloadStatusKind kind) {
    using download::DownloadStatusKind;
    switch (kind) {
        case DownloadStatusKind::Pending:
            return {"\xE2\x8F\xB3", kIconGrey};  // U+23F3
        case DownloadStatusKind::Checking:
            return {ui::kMagnifierText, kIconLightBlue};
        case DownloadStatusKind::Downloading:
            return {"\xE2\xAC\x87", kIconLightBlue};  // U+2B07
        case DownloadStatusKind::Downloaded:
            return {ui::kPackageText, kIconLightBlue};
        case DownloadStatusKind::Complete:
            return {"\xE2\x9C\x85", kIconGreen};  // U+2705
        case DownloadStatusKind::Failed:
            return {"\xE2\x9D\x8C", kErrorRed};  // U+274C
    }
    // Reached only for a value outside the listed enumerators. The switch has no default case, so
    // a compiler can warn when a new kind is left out.
    return {"?", kIconGrey};
}

float progress_fraction(std::uint64_t downloaded, std::uint64_t total) {
    // Avoids dividing by zero, which would give NaN or infinity instead of a fraction.
    if (total == 0) return 0.0f;
    return std::min(1.0f, static_cast<float>(downloaded) / static_cast<float>(total));
}

std::string percentage_text(float fraction) {
    const float clamped = std::clamp(fraction, 0.0f, 1.0f);
    return std::to_string(static_cast<int>(clamped * 100.0f)) + "%";
}

// Pushes onto ImGui's font stack, so scopes must end in reverse order of their creation, within
// the same window; block-scoped locals do this by themselves.
FontScope::FontScope(float points) {
    ImGui::PushFont(ui::find_font(points));
}
FontScope::~FontScope() {
    ImGui::PopFont();
}

void gap(float points) {
    ImGui::Dummy(ImVec2(0.0f, points));
}

void row_gap(float points, bool first_in_row) {
    if (first_in_row) {
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + points);
    } else {
        ImGui::SameLine(0.0f, points);
    }
}

void label(std::string_view text, float points, ImU32 colour) {
    const FontScope font(points);
    // A negative wrap position means that none is set. A column that has pushed its own edge keeps
    // it; otherwise 0 is pushed, which wraps at the right edge of the window's content.
    const bool wrap_set = ImGui::GetCurrentWindow()->DC.TextWrapPos >= 0.0f;
    if (!wrap_set) ImGui::PushTextWrapPos(0.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    // The end pointer is needed because a string_view need not be null-terminated. Unformatted
    // output also keeps a '%' in the text literal.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    if (!wrap_set) ImGui::PopTextWrapPos();
}

// Splits the text at newlines, wraps each piece to the column and draws every resulting line at
// its own centred offset, adding up the height as it goes. A trailing newline counts as one more
// empty line: "a\n" takes two line heights.
void centred_label(std::string_view text, float points, ImU32 colour) {
    const FontScope font_scope(points);
    ImFont* font = ImGui::GetFont();
    const float size = ImGui::GetFontSize();
    const float scale = size / font->FontSize;
    const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImDrawList* draw_list = ImGui::GetWindowDrawList();

    float height = 0.0f;
    std::string_view rest = text;
    while (true) {
        const std::size_t newline = rest.find('\n');
        const std::string_view line = rest.substr(0, newline);
        const char* cursor = line.data();
        const char* const line_end = line.data() + line.size();
        if (cursor == line_end) height += size;  // an empty line keeps its height
        while (cursor < line_end) {
            const char* wrap = font->CalcWordWrapPositionA(scale, cursor, line_end, width);
            // If not even one character fits, the wrap position may not advance. Taking one whole
            // UTF-8 character keeps the loop moving and never splits a multi-byte sequence.
            if (wrap <= cursor) wrap = cursor + utf8_length(cursor, line_end);
            // Spaces at the break are left out of the measured width, or they would push the line
            // off centre; the loop below skips them so that the next line doesn't begin with them.
            const char* visible_end = wrap;
            while (visible_end > cursor && visible_end[-1] == ' ') --visible_end;
            const float line_width =
                font->CalcTextSizeA(size, FLT_MAX, 0.0f, cursor, visible_end).x;
            const ImVec2 position(origin.x + std::floor(std::max(0.0f, width - line_width) / 2),
                                  origin.y + height);
            draw_list->AddText(font, size, position, colour, cursor, visible_end);
            height += size;
            cursor = wrap;
            while (cursor < line_end && *cursor == ' ') ++cursor;
        }
        // Without a newline, substr(0, npos) above has already taken all the remaining text.
        if (newline == std::string_view::npos) break;
        rest.remove_prefix(newline + 1);
    }
    // Claims the full column width and the summed height, so the next item starts below the last
    // line.
    ImGui::Dummy(ImVec2(width, height));
}

void spinner(float size) {
    if (size <= 0.0f) size = ImGui::GetFrameHeight();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float radius = size / 2;
    draw_spinner(ImGui::GetWindowDrawList(), ImVec2(origin.x + radius, origin.y + radius),
                 radius - 1.5f, std::max(2.0f, size / 8), body_text_colour());
    ImGui::Dummy(ImVec2(size, size));
}

void centred_spinner(float size) {
    // The default is resolved here as well as in spinner(), because centring needs the real width
    // before anything is drawn.
    if (size <= 0.0f) size = ImGui::GetFrameHeight();
    centre_next_item(size);
    spinner(size);
}

bool centred_button(const char* text, float points, ImVec2 min_size, bool enabled) {
    const FontScope font(points);
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    // The last argument leaves out anything after "##", which ImGui::Button doesn't display
    // either, so the measured text matches the visible one.
    const ImVec2 text_size = ImGui::CalcTextSize(text, nullptr, true);
    const ImVec2 size(std::max(min_size.x, text_size.x + 2 * padding.x),
                      std::max(min_size.y, text_size.y + 2 * padding.y));
    centre_next_item(size.x);
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::Button(text, size);
    ImGui::EndDisabled();
    return clicked && enabled;
}

bool hyperlink(std::string_view text) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    const ImVec2 position = ImGui::GetCursorScreenPos();
    const ImVec2 size = ImGui::CalcTextSize(begin, end);
    // The text itself is the ID, so links with different text stay distinct although they share
    // the "##link" label. Two links with equal text in one ID scope would collide.
    ImGui::PushID(begin, end);
    // ImGui asserts on an invisible button of zero width, which empty text would give; hence the
    // minimum of 1.
    const bool clicked = ImGui::InvisibleButton("##link", ImVec2(std::max(size.x, 1.0f), size.y));
    ImGui::PopID();
    // An invisible button draws nothing, not even the keyboard's focus.
    ImGui::RenderNavHighlight(ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()),
                              ImGui::GetItemID());
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    draw_list->AddText(position, kLinkColour, begin, end);
    // Refers to the invisible button: it is still the last item, since draw-list calls submit
    // none.
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        const float underline = std::floor(position.y + size.y) - 0.5f;
        draw_list->AddLine(ImVec2(position.x, underline), ImVec2(position.x + size.x, underline),
                           kLinkColour);
    }
    return clicked;
}

void centred_image(ImTextureID texture, ImVec2 size) {
    centre_next_item(size.x);
    ImGui::Image(texture, size);
}

void progress_bar(float fraction, float width, bool animated) {
    fraction = std::clamp(fraction, 0.0f, 1.0f);
    // The empty overlay suppresses ImGui's own percentage, which a null overlay would show; the
    // text is drawn below instead.
    ImGui::ProgressBar(fraction, ImVec2(width, 0.0f), "");
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const float height = max.y - min.y;
    float text_x = min.x + ImGui::GetStyle().FramePadding.x;
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    if (animated && fraction < 1.0f) {
        const float radius = height * 0.3f;
        draw_spinner(draw_list, ImVec2(min.x + height / 2, (min.y + max.y) / 2), radius,
                     std::max(1.5f, radius / 3), body_text_colour());
        // The spinner occupies a square at the left end. In a bar 20 points high it has radius 6
        // around x 10, and the text starts at 20.
        text_x = min.x + height;
    }
    const std::string text = percentage_text(fraction);
    const float text_y = std::floor((min.y + max.y - ImGui::GetFontSize()) / 2);
    // Keeps the percentage inside the bar when the bar is narrower than its text.
    draw_list->PushClipRect(min, max, true);
    draw_list->AddText(ImVec2(std::floor(text_x), text_y), body_text_colour(), text.c_str());
    draw_list->PopClipRect();
}

ScrollBox::ScrollBox(const char* id, float width, float max_height)
    : parent_storage_(ImGui::GetStateStorage()) {
    ImGui::PushID(id);
    // Hashed under the box's own id, so several boxes in one parent window keep separate heights.
    height_key_ = ImGui::GetID("content height");
    ImGui::PopID();
    // With a max_height of 150, a stored content height of 106 gives a box of 106, while 200 gives
    // 150 and scrolls.
    const float height = std::min(max_height, parent_storage_->GetFloat(height_key_, max_height));
    // BeginChild reads zero and negative heights as relative to the remaining space, so the height
    // is held at 1 or more.
    ImGui::BeginChild(id, ImVec2(width, std::max(1.0f, height)), false);
}

// Must measure before EndChild, while the child is still the current window. Scrolling shifts both
// cursor positions equally, so their difference is the full content height; the padding above and
// below is added because the child's height includes it. The result goes to the storage captured
// in the constructor, as GetStateStorage would now return the child's.
ScrollBox::~ScrollBox() {
    const ImGuiWindow* box = ImGui::GetCurrentWindow();
    const float content =
        box->DC.CursorMaxPos.y - box->DC.CursorStartPos.y + 2 * box->WindowPadding.y;
    parent_storage_->SetFloat(height_key_, content);
    ImGui::EndChild();
}

}  // namespace marrowfell::screens
