// The window's fonts: Inter for text with Symbola's status icons merged in,
// baked once per size the screens use. install_fonts fills the current Dear
// ImGui context's atlas; find_font reads it. Window thread only (the ImGui
// context belongs to it), except bake_fonts as said there.
#pragma once

#include <imgui.h>

#include <array>

#include "common/error.hpp"

namespace marrowfell::ui {

// Sizes in logical points. 14 is the body text (also the default font), 12 the
// small style; the others are the headings and large symbols of the screens.
inline constexpr float kBodyTextSize = 14.0f;
inline constexpr float kSmallTextSize = 12.0f;
inline constexpr std::array<float, 8> kFontSizes = {12, 14, 16, 18, 20, 24, 36, 48};

// The atlas holds 16-bit code points only, so the two icons above U+FFFF
// (U+1F50D magnifier, U+1F4E6 package) live at private-use points.
inline constexpr ImWchar kMagnifierGlyph = 0xE000;
inline constexpr ImWchar kPackageGlyph = 0xE001;
inline constexpr const char* kMagnifierText = "\xEE\x80\x80";  // U+E000 as UTF-8
inline constexpr const char* kPackageText = "\xEE\x80\x81";    // U+E001 as UTF-8

// Replaces what `atlas` holds with every size of kFontSizes, rasterised at
// size * pixel_scale (framebuffer pixels per point, so text stays sharp on dense
// displays), builds it and converts it to the RGBA texture data the renderer
// uploads. Returns the body font. Touches nothing but `atlas`, so the window may
// bake on a worker thread, provided no other thread calls Dear ImGui meanwhile
// (the library's allocator counts allocations in the current context, a global).
Result<ImFont*> bake_fonts(ImFontAtlas& atlas, float pixel_scale);

// Makes `body` (baked at pixel_scale into io.Fonts) the default font and shows
// every font at 1 / pixel_scale through io.FontGlobalScale.
void use_fonts(ImGuiIO& io, ImFont* body, float pixel_scale);

// bake_fonts into the current context's atlas, then use_fonts.
Status install_fonts(ImGuiIO& io, float pixel_scale);

// The baked font closest to `points` logical points in the current context;
// the default font when the atlas holds nothing else.
ImFont* find_font(float points);

}  // namespace marrowfell::ui
