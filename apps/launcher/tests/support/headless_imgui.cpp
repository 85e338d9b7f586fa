/*
 * Draws screens into an ImGui context without a window and reads the resulting vertices back.
 * frame() runs one pass from NewFrame to Render; click() and press_key() change the input state
 * and call it several times. The readers then use the draw data that the last Render left in the
 * current context, so a frame must come first. drawn_texts() recognises glyph quads by their
 * texture coordinates and joins them into lines, which find_text() searches.
 */
#include "support/headless_imgui.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

#include "ui/fonts.hpp"
#include "ui/keyboard.hpp"
#include "ui/panel.hpp"

namespace marrowfell::testing {
namespace {

// Points into the font atlas, so it is valid only until the atlas is rebuilt or destroyed;
// drawn_texts looks the glyphs up afresh on each call.
struct GlyphRef {
    const ImFont* font;
    const ImFontGlyph* glyph;
};

// Every glyph of the atlas by the texture coordinate of its top-left corner,
// which the renderer copies unchanged into the first vertex of the glyph's quad.
std::map<std::pair<float, float>, GlyphRef> glyphs_by_uv() {
    std::map<std::pair<float, float>, GlyphRef> glyphs;
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts) {
        for (const ImFontGlyph& glyph : font->Glyphs) {
            // Invisible glyphs such as the space produce no quad, so there is nothing to match
            // them with.
            if (glyph.Visible)
                glyphs.emplace(std::pair(glyph.U0, glyph.V0), GlyphRef{font, &glyph});
        }
    }
    return glyphs;
}

// Encodes code points up to U+FFFF in one to three bytes: U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, unsigned int c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

struct PlacedGlyph {
    GlyphRef ref;
    float scale;  // drawn pixels per font pixel
    float pen_x;  // where the pen stood when the glyph was drawn
    // Top of the text line, with the glyph's own Y0 offset taken out, so that tall and short
    // letters on one line agree.
    float line_y;
    ImVec2 min, max;
    ImU32 colour;
};

// Tells whether next extends the line that previous belongs to. The tolerances absorb rounding,
// since scale and line_y are worked back from drawn vertices. A pen that moves left starts a new
// text.
bool continues(const PlacedGlyph& previous, const PlacedGlyph& next) {
    return previous.ref.font == next.ref.font && previous.colour == next.colour &&
           std::fabs(previous.scale - next.scale) < 1e-4f &&
           std::fabs(previous.line_y - next.line_y) < 0.5f && next.pen_x >= previous.pen_x;
}

const ImVec4 kFocusColour(0.0f, 1.0f, 1.0f, 1.0f);  // drawn nowhere else

}  // namespace

HeadlessImGui::HeadlessImGui(ImVec2 display_size) : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    // Without a file name ImGui neither loads nor saves window settings, so no state passes from
    // one test to the next.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = display_size;
    ui::enable_keyboard(io);
    // Keys are indexed by their ImGuiKey values (the window uses GLFW's codes).
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
    ui::apply_dark_theme(ImGui::GetStyle());
    // The theme draws the keyboard's focus in the colour of a check box's tick
    // and a hovered button; a colour of its own lets focus_rectangle find it.
    ImGui::GetStyle().Colors[ImGuiCol_NavHighlight] = kFocusColour;
    const auto fonts = ui::install_fonts(io, 1.0f);
    EXPECT_TRUE(fonts.has_value()) << fonts.error().message;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // NewFrame requires a built atlas, and this call builds it; the pixels themselves go unused.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(std::intptr_t{1}));
}

HeadlessImGui::~HeadlessImGui() {
    ImGui::DestroyContext(context_);
}

void HeadlessImGui::frame(const std::function<void()>& draw) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = frame_seconds_;
    // Has to precede NewFrame, which takes the input in io as the state for the whole frame.
    ui::press_with_enter(io);
    ImGui::NewFrame();
    ui::begin_central_panel();
    draw();
    ui::end_central_panel();
    ImGui::Render();
}

void HeadlessImGui::set_mouse(ImVec2 position, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = position;
    io.MouseDown[0] = down;
}

std::vector<bool> HeadlessImGui::click(ImVec2 position, const std::function<bool()>& draw) {
    std::vector<bool> results;
    // ImGui derives clicks from the change between frames, so press and release each need their
    // own. The hover frame comes first because hovering depends on the previous frame's layout. An
    // ordinary button reports true on release, in results[2].
    for (const bool down : {false, true, false, false}) {
        set_mouse(position, down);
        frame([&] { results.push_back(draw()); });
    }
    return results;
}

std::vector<bool> HeadlessImGui::press_key(ImGuiKey key, const std::function<bool()>& draw,
                                           bool shift) {
    ImGuiIO& io = ImGui::GetIO();
    std::vector<bool> results;
    for (const bool down : {true, false, false}) {
        io.KeysDown[key] = down;
        // Shift is released together with the key, so it does not leak into later frames.
        io.KeyShift = shift && down;
        frame([&] { results.push_back(draw()); });
    }
    return results;
}

std::optional<ImRect> HeadlessImGui::focus_rectangle() const {
    const ImU32 colour = ImGui::GetColorU32(ImGuiCol_NavHighlight);
    const ImDrawData* data = ImGui::GetDrawData();
    std::optional<ImRect> found;
    for (int list = 0; data != nullptr && list < data->CmdListsCount; ++list) {
        for (const ImDrawVert& vertex : data->CmdLists[list]->VtxBuffer) {
            if (vertex.col != colour) continue;
            // The first match seeds the box; growing a default ImRect instead would stretch it to
            // the origin.
            if (!found) found = ImRect(vertex.pos, vertex.pos);
            found->Add(vertex.pos);
        }
    }
    return found;
}

std::vector<DrawnText> HeadlessImGui::texts() const {
    return drawn_texts();
}

std::vector<DrawnText> drawn_texts() {
    const auto glyphs = glyphs_by_uv();
    const ImDrawData* data = ImGui::GetDrawData();
    std::vector<DrawnText> texts;
    if (data == nullptr) return texts;

    for (int list = 0; list < data->CmdListsCount; ++list) {
        const ImVector<ImDrawVert>& vertices = data->CmdLists[list]->VtxBuffer;
        std::optional<PlacedGlyph> previous;
        int previous_end = -1;
        // A glyph quad is four vertices, clockwise from the top left, so i + 2 is the opposite
        // corner. Other shapes in the buffer have varying vertex counts, so a mismatch advances by
        // one vertex and a recognised glyph by four.
        for (int i = 0; i + 3 < vertices.Size;) {
            const ImDrawVert& top_left = vertices[i];
            const auto found = glyphs.find(std::pair(top_left.uv.x, top_left.uv.y));
            if (found == glyphs.end() || vertices[i + 2].uv.x != found->second.glyph->U1 ||
                vertices[i + 2].uv.y != found->second.glyph->V1) {
                ++i;
                continue;
            }
            const ImFontGlyph& glyph = *found->second.glyph;
            const ImVec2 max = vertices[i + 2].pos;
            // Undoes the placement of the glyph: with Y0 = 3 and Y1 = 13, a quad 20 pixels high
            // gives scale 2, and the line starts 6 pixels above the quad.
            const float scale = (max.y - top_left.pos.y) / (glyph.Y1 - glyph.Y0);
            const PlacedGlyph placed{found->second,
                                     scale,
                                     top_left.pos.x - glyph.X0 * scale,
                                     top_left.pos.y - glyph.Y0 * scale,
                                     top_left.pos,
                                     max,
                                     top_left.col};
            // previous_end == i requires adjacent quads, so anything drawn between two glyphs
            // splits the text.
            if (previous && previous_end == i && continues(*previous, placed)) {
                DrawnText& text = texts.back();
                const ImFontGlyph* space = placed.ref.font->FindGlyphNoFallback(' ');
                const float pen_after =
                    previous->pen_x + previous->ref.glyph->AdvanceX * previous->scale;
                if (space != nullptr && space->AdvanceX > 0) {
                    // A space shows only as a gap. If the previous pen was at 100 with an advance
                    // of 7 at scale 1, pen_after is 107; a next pen at 115 and a space advance of
                    // 4 give two spaces. Leading and trailing spaces leave no gap to measure and
                    // are lost.
                    const auto spaces = static_cast<int>(
                        std::lround((placed.pen_x - pen_after) / (space->AdvanceX * scale)));
                    text.text.append(static_cast<std::size_t>(std::max(0, spaces)), ' ');
                }
                append_utf8(text.text, glyph.Codepoint);
                text.min =
                    ImVec2(std::min(text.min.x, placed.min.x), std::min(text.min.y, placed.min.y));
                text.max =
                    ImVec2(std::max(text.max.x, placed.max.x), std::max(text.max.y, placed.max.y));
            } else {
                DrawnText text;
                append_utf8(text.text, glyph.Codepoint);
                text.min = placed.min;
                text.max = placed.max;
                text.colour = placed.colour;
                // Scale is relative to the font's base size, so the product is the size the text
                // was drawn at.
                text.size = placed.ref.font->FontSize * scale;
                texts.push_back(std::move(text));
            }
            previous = placed;
            i += 4;
            previous_end = i;
        }
    }
    return texts;
}

std::optional<DrawnText> HeadlessImGui::find_text(std::string_view needle) const {
    // A needle that spans two entries, for instance across a colour change, is not found. Moving
    // out is fine because the vector is a temporary that the loop keeps alive.
    for (DrawnText& text : texts()) {
        if (text.text.find(needle) != std::string::npos) return std::move(text);
    }
    return std::nullopt;
}

ImTextureID RecordingFrameHost::upload_texture(const icon::Picture& picture) {
    uploads.push_back(picture);
    // The handle is the count after the push, so handle n belongs to uploads[n - 1] and is never
    // null.
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(uploads.size()));
}

}  // namespace marrowfell::testing
