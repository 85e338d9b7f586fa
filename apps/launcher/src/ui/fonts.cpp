#include "ui/fonts.hpp"

#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ui/embedded_fonts.hpp"

namespace marrowfell::ui {
namespace {

// Only what the screens draw, so that the atlas stays small and quick to bake:
// Latin-1 plus typographic dashes, quotes and the ellipsis for text...
constexpr ImWchar kTextRanges[] = {0x0020, 0x00FF, 0x2013, 0x2014, 0x2018,
                                   0x201E, 0x2026, 0x2026, 0};
// Display sizes carry titles and symbols only: ASCII is plenty.
constexpr float kDisplaySize = 36.0f;
constexpr ImWchar kDisplayTextRanges[] = {0x0020, 0x007E, 0};
// ...and the bullet, hourglass, down arrow, check mark and cross for icons.
constexpr ImWchar kIconRanges[] = {0x2022, 0x2022, 0x23F3, 0x23F3, 0x2705, 0x2705,
                                   0x274C, 0x274C, 0x2B07, 0x2B07, 0};

struct CustomIcon {
    ImWchar glyph;     // private-use code point in the atlas
    int source_point;  // the icon font's code point
};
constexpr CustomIcon kCustomIcons[] = {{kMagnifierGlyph, 0x1F50D}, {kPackageGlyph, 0x1F4E6}};

// One pixel of clear border around each hand-rasterised icon, so that linear
// filtering never samples a neighbour in the atlas.
constexpr int kIconBorder = 1;

struct PendingIcon {
    int rect_id;
    int source_point;
    float scale;
};

void* font_bytes(std::span<const std::byte> data) {
    // The atlas is told it does not own the data and only reads it.
    return const_cast<std::byte*>(data.data());
}

Result<stbtt_fontinfo> open_font(std::span<const std::byte> data, const char* name) {
    stbtt_fontinfo info{};
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const int offset = stbtt_GetFontOffsetForIndex(bytes, 0);
    if (offset < 0 || stbtt_InitFont(&info, bytes, offset) == 0) {
        return fail(std::string("cannot read the embedded ") + name + " font");
    }
    return info;
}

// The baseline's distance from the top of a line, computed exactly as the
// atlas builder does for the text font, so hand-placed icons share the line
// of the merged ones.
float baseline_offset(const stbtt_fontinfo& text_font, float pixel_size) {
    int ascent = 0, descent = 0, line_gap = 0;
    stbtt_GetFontVMetrics(&text_font, &ascent, &descent, &line_gap);
    const float scale = stbtt_ScaleForPixelHeight(&text_font, pixel_size);
    return std::floor(static_cast<float>(ascent) * scale + (ascent > 0 ? 1.0f : -1.0f));
}

// Horizontal oversampling sharpens small text drawn at fractional positions;
// large glyphs gain nothing visible from it and would only grow the atlas
// (and the time to build and upload it).
int oversample_for(float pixels) {
    return pixels >= 24.0f ? 1 : 2;
}

ImFont* add_sized_font(ImFontAtlas& atlas, float points, float pixel_scale) {
    const float pixels = points * pixel_scale;
    const auto text = text_font_data();
    const auto icons = icon_font_data();

    ImFontConfig text_config;
    text_config.FontDataOwnedByAtlas = false;
    text_config.OversampleH = oversample_for(pixels);
    std::snprintf(text_config.Name, sizeof text_config.Name, "Inter %g", points);
    ImFont* font = atlas.AddFontFromMemoryTTF(
        font_bytes(text), static_cast<int>(text.size()), pixels, &text_config,
        points >= kDisplaySize ? kDisplayTextRanges : kTextRanges);

    ImFontConfig icon_config;
    icon_config.FontDataOwnedByAtlas = false;
    icon_config.MergeMode = true;
    icon_config.OversampleH = oversample_for(pixels);
    std::snprintf(icon_config.Name, sizeof icon_config.Name, "Symbola %g", points);
    atlas.AddFontFromMemoryTTF(font_bytes(icons), static_cast<int>(icons.size()), pixels,
                               &icon_config, kIconRanges);
    return font;
}

void reserve_custom_icons(ImFontAtlas& atlas, ImFont* font, float pixels,
                          const stbtt_fontinfo& text_font, const stbtt_fontinfo& icon_font,
                          std::vector<PendingIcon>& pending) {
    const float scale = stbtt_ScaleForPixelHeight(&icon_font, pixels);
    const float baseline = baseline_offset(text_font, pixels);
    for (const CustomIcon& icon : kCustomIcons) {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetCodepointBitmapBox(&icon_font, icon.source_point, scale, scale, &x0, &y0, &x1,
                                    &y1);
        int advance = 0, left_bearing = 0;
        stbtt_GetCodepointHMetrics(&icon_font, icon.source_point, &advance, &left_bearing);
        const int width = x1 - x0 + 2 * kIconBorder;
        const int height = y1 - y0 + 2 * kIconBorder;
        const ImVec2 offset(static_cast<float>(x0 - kIconBorder),
                            baseline + static_cast<float>(y0 - kIconBorder));
        const int rect =
            atlas.AddCustomRectFontGlyph(font, icon.glyph, width, height,
                                         std::round(static_cast<float>(advance) * scale), offset);
        pending.push_back({rect, icon.source_point, scale});
    }
}

// Writes each reserved icon's coverage into the atlas's 8-bit texture; the
// renderer's RGBA conversion turns it into white tinted by the text colour,
// exactly like the glyphs the builder baked itself.
void draw_custom_icons(ImFontAtlas& atlas, const stbtt_fontinfo& icon_font,
                       const std::vector<PendingIcon>& pending) {
    for (const PendingIcon& icon : pending) {
        const ImFontAtlasCustomRect* rect = atlas.GetCustomRectByIndex(icon.rect_id);
        const int width = rect->Width - 2 * kIconBorder;
        const int height = rect->Height - 2 * kIconBorder;
        unsigned char* origin = atlas.TexPixelsAlpha8 + (rect->Y + kIconBorder) * atlas.TexWidth +
                                rect->X + kIconBorder;
        for (int y = 0; y < rect->Height; ++y) {
            std::fill_n(atlas.TexPixelsAlpha8 + (rect->Y + y) * atlas.TexWidth + rect->X,
                        rect->Width, static_cast<unsigned char>(0));
        }
        stbtt_MakeCodepointBitmap(&icon_font, origin, width, height, atlas.TexWidth, icon.scale,
                                  icon.scale, icon.source_point);
    }
}

}  // namespace

Result<ImFont*> bake_fonts(ImFontAtlas& atlas, float pixel_scale) {
    if (!(pixel_scale > 0.0f)) pixel_scale = 1.0f;
    auto text_font = open_font(text_font_data(), "text");
    if (!text_font) return std::unexpected(text_font.error());
    auto icon_font = open_font(icon_font_data(), "icon");
    if (!icon_font) return std::unexpected(icon_font.error());

    atlas.Clear();
    std::vector<PendingIcon> pending;
    ImFont* body = nullptr;
    for (const float points : kFontSizes) {
        ImFont* font = add_sized_font(atlas, points, pixel_scale);
        if (font == nullptr) return fail("cannot add the font of size " + std::to_string(points));
        reserve_custom_icons(atlas, font, points * pixel_scale, *text_font, *icon_font, pending);
        if (points == kBodyTextSize) body = font;
    }
    if (!atlas.Build()) return fail("cannot build the font atlas");
    if (atlas.TexPixelsAlpha8 == nullptr) return fail("the font atlas has no 8-bit texture");
    draw_custom_icons(atlas, *icon_font, pending);
    // Converted here rather than when the renderer asks, so that a bake on a
    // worker thread takes this part off the window thread too.
    unsigned char* rgba = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsRGBA32(&rgba, &width, &height);
    if (rgba == nullptr) return fail("the font atlas has no RGBA texture");
    return body;
}

void use_fonts(ImGuiIO& io, ImFont* body, float pixel_scale) {
    if (!(pixel_scale > 0.0f)) pixel_scale = 1.0f;
    io.FontDefault = body;
    io.FontGlobalScale = 1.0f / pixel_scale;
}

Status install_fonts(ImGuiIO& io, float pixel_scale) {
    const Result<ImFont*> body = bake_fonts(*io.Fonts, pixel_scale);
    if (!body) return std::unexpected(body.error());
    use_fonts(io, *body, pixel_scale);
    return {};
}

ImFont* find_font(float points) {
    const ImGuiIO& io = ImGui::GetIO();
    ImFont* best = nullptr;
    float best_distance = 0.0f;
    for (ImFont* font : io.Fonts->Fonts) {
        const float distance = std::fabs(font->FontSize * io.FontGlobalScale - points);
        if (best == nullptr || distance < best_distance) {
            best = font;
            best_distance = distance;
        }
    }
    return best != nullptr ? best : ImGui::GetFont();
}

}  // namespace marrowfell::ui
