#include "ui/fonts.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <thread>

namespace marrowfell::ui {
namespace {

class FontsTest : public ::testing::Test {
protected:
    FontsTest() : context_(ImGui::CreateContext()) {}
    ~FontsTest() override { ImGui::DestroyContext(context_); }

    ImGuiContext* context_;
};

constexpr ImWchar kIcons[] = {
    0x2022,  // bullet
    0x23F3,  // hourglass
    0x2B07,  // down arrow
    0x2705,  // check mark
    0x274C,  // cross mark
    kMagnifierGlyph, kPackageGlyph,
};

TEST_F(FontsTest, EverySizeIsBakedWithTextAndEveryIcon) {
    ASSERT_TRUE(install_fonts(ImGui::GetIO(), 1.0f).has_value());
    for (const float size : kFontSizes) {
        SCOPED_TRACE(size);
        const ImFont* font = find_font(size);
        EXPECT_EQ(font->FontSize, size);
        EXPECT_NE(font->FindGlyphNoFallback('M'), nullptr);
        // Latin-1 where running text may be drawn; the display sizes (titles,
        // the monogram and the error symbol) keep to ASCII.
        if (size < 36) {
            EXPECT_NE(font->FindGlyphNoFallback(0x00E9), nullptr);
        }  // é
        for (const ImWchar icon : kIcons) {
            const ImFontGlyph* glyph = font->FindGlyphNoFallback(icon);
            ASSERT_NE(glyph, nullptr) << std::hex << icon;
            EXPECT_TRUE(glyph->Visible) << std::hex << icon;
            EXPECT_GT(glyph->AdvanceX, 0.0f) << std::hex << icon;
        }
    }
    EXPECT_EQ(ImGui::GetIO().FontDefault, find_font(kBodyTextSize));
}

// The two icons drawn by hand must land in the atlas as white coverage, like
// every other glyph, and sit on the line where the merged icons sit.
TEST_F(FontsTest, HandDrawnIconsAreWhiteCoverageOnTheSharedBaseline) {
    ASSERT_TRUE(install_fonts(ImGui::GetIO(), 1.0f).has_value());
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    ASSERT_NE(pixels, nullptr);

    for (const float size : kFontSizes) {
        SCOPED_TRACE(size);
        const ImFont* font = find_font(size);
        const ImFontGlyph* hourglass = font->FindGlyphNoFallback(0x23F3);
        for (const ImWchar icon : {kMagnifierGlyph, kPackageGlyph}) {
            const ImFontGlyph* glyph = font->FindGlyphNoFallback(icon);
            ASSERT_NE(glyph, nullptr);
            const int x0 = static_cast<int>(std::lround(glyph->U0 * static_cast<float>(width)));
            const int x1 = static_cast<int>(std::lround(glyph->U1 * static_cast<float>(width)));
            const int y0 = static_cast<int>(std::lround(glyph->V0 * static_cast<float>(height)));
            const int y1 = static_cast<int>(std::lround(glyph->V1 * static_cast<float>(height)));
            int covered = 0;
            bool all_white = true;
            for (int y = y0; y < y1; ++y) {
                for (int x = x0; x < x1; ++x) {
                    const unsigned char* p = pixels + 4 * (y * width + x);
                    if (p[3] == 0) continue;
                    ++covered;
                    all_white = all_white && p[0] == 255 && p[1] == 255 && p[2] == 255;
                }
            }
            // A drawn emoji covers a good share of its box.
            EXPECT_GT(covered, (x1 - x0) * (y1 - y0) / 5) << std::hex << icon;
            EXPECT_TRUE(all_white) << std::hex << icon;

            // Same vertical band as the hourglass from the same font, within a
            // sixth of the size (a wrong baseline is off by most of a line).
            const float centre = (glyph->Y0 + glyph->Y1) / 2;
            const float hourglass_centre = (hourglass->Y0 + hourglass->Y1) / 2;
            EXPECT_NEAR(centre, hourglass_centre, size / 6) << std::hex << icon;
        }
    }
}

TEST_F(FontsTest, DenseScreensGetFontsBakedAtTheirPixelScale) {
    ASSERT_TRUE(install_fonts(ImGui::GetIO(), 2.0f).has_value());
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 0.5f);
    for (const float size : kFontSizes) EXPECT_EQ(find_font(size)->FontSize, 2 * size);
    // Between two baked sizes the nearer one is used.
    EXPECT_EQ(find_font(15.0f)->FontSize, 28.0f);
}

// The window bakes on a worker thread before its Dear ImGui context exists, then
// hands the atlas to the context: the bake must need no context and leave the
// texture ready, so that the window thread has nothing left to convert.
TEST(FontBaking, NeedsNoContextAndServesTheContextItIsGivenTo) {
    ASSERT_EQ(ImGui::GetCurrentContext(), nullptr);
    ImFontAtlas atlas;
    Result<ImFont*> body = nullptr;
    std::thread([&] { body = bake_fonts(atlas, 2.0f); }).join();
    ASSERT_TRUE(body.has_value()) << body.error().message;
    EXPECT_NE(atlas.TexPixelsRGBA32, nullptr);

    ImGuiContext* context = ImGui::CreateContext(&atlas);
    use_fonts(ImGui::GetIO(), *body, 2.0f);
    EXPECT_EQ(ImGui::GetIO().FontDefault, find_font(kBodyTextSize));
    EXPECT_EQ((*body)->FontSize, 2 * kBodyTextSize);
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 0.5f);
    EXPECT_NE((*body)->FindGlyphNoFallback(kPackageGlyph), nullptr);
    ImGui::DestroyContext(context);
}

}  // namespace
}  // namespace marrowfell::ui
