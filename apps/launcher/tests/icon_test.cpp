/*
 * Pins the drawn logo, the launcher icon built on it and the PNG encoder to exact pixels and
 * bytes. The logo is checked at single edge pixels, against an outline computed separately here,
 * and for writes beyond its own bytes. The launcher icon is then compared with the 1024-pixel logo
 * everywhere outside its badge, using two images that are built once for that fixture and only
 * read by its tests. The PNG check encodes a picture, decodes it with stb_image and compares the
 * result byte for byte.
 */
#include "icon/icon.hpp"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace marrowfell::icon {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

constexpr Pixel kClear{0, 0, 0, 0};
constexpr Pixel kWhite{255, 255, 255, 255};
constexpr Pixel kBadge{30, 30, 40, 245};

// Rows follow each other with four bytes per pixel. Nothing is range-checked, so callers must keep
// x and y inside the picture.
Pixel at(const Picture& picture, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = 4 * (static_cast<std::size_t>(y) * picture.width + x);
    return {picture.rgba[i], picture.rgba[i + 1], picture.rgba[i + 2], picture.rgba[i + 3]};
}

// Alpha is ignored, so opacity has to be checked separately.
bool is_white(const Pixel& p) {
    return p[0] == 255 && p[1] == 255 && p[2] == 255;
}

// The logo's outline written out independently: a square whose corners are
// quarter circles of radius size/4 around the points inset by that radius.
bool in_outline(std::uint32_t ux, std::uint32_t uy, std::uint32_t size) {
    const float x = static_cast<float>(ux), y = static_cast<float>(uy);
    const float s = static_cast<float>(size), r = s / 4.0f, f = s - r;
    // Between r and f the centre follows the pixel, so that axis adds no distance and only the
    // corners are rounded. At size 256, r is 64 and f is 192: pixel (0,64) gives 4096 <= 4096 and
    // is inside, while (0,63) gives 4097 and is outside.
    const float cx = x < r ? r : (x >= f ? f : x);
    const float cy = y < r ? r : (y >= f ? f : y);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

TEST(Logo, CornersClearTopEdgePaintedAndGradientAtItsStart) {
    for (const std::uint32_t size : {16u, 64u, 256u, 1024u}) {
        const Picture logo = draw_logo(size);
        // Must stop the test on failure, because the reads below would run past a short buffer.
        ASSERT_EQ(logo.rgba.size(), 4u * size * size);
        EXPECT_EQ(logo.width, size);
        EXPECT_EQ(logo.height, size);
        const std::uint32_t last = size - 1, r = size / 4;
        // Size 16 is the tightest case: the last pixel, 15, is 3 from the far centre at 12 on both
        // axes, and 9 + 9 = 18 still exceeds 4 * 4 = 16.
        for (const auto& [x, y] : {std::pair{0u, 0u}, {last, 0u}, {0u, last}, {last, last}}) {
            EXPECT_EQ(at(logo, x, y), kClear) << size << " at " << x << "," << y;
        }
        // Here the arc meets the straight edge. The distance equals the radius, which counts as
        // inside.
        EXPECT_EQ(at(logo, r, 0)[3], 255) << size;
        EXPECT_EQ(at(logo, 0, r)[3], 255) << size;
    }
    const Picture logo = draw_logo(256);
    EXPECT_EQ(at(logo, 0, 64), (Pixel{135, 85, 242, 255}));
    EXPECT_EQ(at(logo, 0, 63), kClear);
    EXPECT_EQ(at(logo, 64, 0), (Pixel{135, 85, 242, 255}));  // same t = 0.125
    EXPECT_EQ(at(logo, 255, 128), (Pixel{116, 53, 224, 255}));
}

TEST(Logo, MicrophoneEdgesAt256) {
    // cx 128, R 32, Ri 16, capsule centres 88 and 104, holder centre 120 radius
    // 48 +- 8, stem from 168 to 200, base 192..208 wide 32 each side.
    struct Row {
        std::uint32_t x, y;
        bool white;
    };
    // Most rows pair the last pixel of one kind with its first neighbour of the other. Outer edges
    // are inclusive: 88 - 32 = 56 is white. The capsule's inner edge is exclusive: row 72 is 16
    // from the centre at 88 and not white, row 71 is 17 away and white. The holder ends at 120 +
    // 56 = 176, so row 177 is white through the stem alone.
    const Row rows[] = {
        {128, 56, true},   {128, 55, false},   // capsule top
        {128, 71, true},   {128, 72, false},   // inner edge of the top arc
        {160, 96, true},   {161, 96, false},   // capsule side, outer
        {145, 96, true},   {144, 96, false},   // capsule side, inner
        {128, 136, true},  {128, 137, false},  // capsule bottom
        {72, 120, true},   {71, 120, false},   // holder, outer radius 56 at its centre row
        {88, 120, true},   {89, 120, false},   // holder, inner radius 40
        {100, 160, true},  {128, 177, true},   // holder, then the stem below it
        {136, 177, true},  {137, 177, false},
        {136, 185, true},  {137, 185, false},  // stem half width 8
        {160, 208, true},  {161, 208, false},  // base
        {128, 209, false}, {96, 192, true},
    };
    const Picture logo = draw_logo(256);
    for (const Row& row : rows) {
        const Pixel p = at(logo, row.x, row.y);
        // Pixels that are not white must still be opaque, since the gradient shows there rather
        // than a hole.
        EXPECT_EQ(p[3], 255) << row.x << "," << row.y;
        EXPECT_EQ(is_white(p), row.white) << row.x << "," << row.y;
    }
}

TEST(Logo, EveryPaintedPixelIsOpaqueAndInsideTheOutline) {
    for (const std::uint32_t size : {1u, 2u, 3u, 5u, 8u, 17u, 33u, 100u, 256u}) {
        const Picture logo = draw_logo(size);
        std::size_t white = 0;
        for (std::uint32_t y = 0; y < size; ++y) {
            for (std::uint32_t x = 0; x < size; ++x) {
                const Pixel p = at(logo, x, y);
                if (!in_outline(x, y, size)) {
                    EXPECT_EQ(p, kClear) << size << " at " << x << "," << y;
                    continue;
                }
                EXPECT_EQ(p[3], 255) << size << " at " << x << "," << y;
                if (is_white(p)) ++white;
            }
        }
        // Below this size the strokes may fall between pixels, so no white is demanded.
        if (size >= 17) {
            EXPECT_GT(white, 0u) << size;
        }
    }
}

TEST(Logo, NeverWritesPastTheSquareBytes) {
    constexpr std::uint8_t kSentinel = 0xA5;
    for (const std::uint32_t size : {1u, 7u, 64u}) {
        const std::size_t needed = 4u * size * size;
        std::vector<std::uint8_t> buffer(needed + 64, 0);
        // The 64 guard bytes after the square reveal a write that runs past its end.
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(needed), buffer.end(), kSentinel);
        draw_base_icon(buffer, size);
        for (std::size_t i = needed; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], kSentinel) << i;
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(needed),
                               draw_logo(size).rgba.begin()))
            << size;
    }
    // A buffer too short for the size is left alone rather than overrun.
    std::vector<std::uint8_t> short_buffer(4 * 64 * 64 - 1, kSentinel);
    // Size 64 needs 16384 bytes and the buffer has 16383.
    draw_base_icon(short_buffer, 64);
    EXPECT_TRUE(std::all_of(short_buffer.begin(), short_buffer.end(),
                            [](std::uint8_t b) { return b == kSentinel; }));
}

class LauncherIcon : public ::testing::Test {
protected:
    // Each image takes 4 MiB, so both are made once for the fixture instead of once per test.
    static void SetUpTestSuite() {
        icon_ = std::make_unique<Picture>(create_launcher_icon());
        logo_ = std::make_unique<Picture>(draw_logo(1024));
    }
    static void TearDownTestSuite() {
        icon_.reset();
        logo_.reset();
    }
    static std::unique_ptr<Picture> icon_;
    static std::unique_ptr<Picture> logo_;
};
std::unique_ptr<Picture> LauncherIcon::icon_;
std::unique_ptr<Picture> LauncherIcon::logo_;

TEST_F(LauncherIcon, BadgeAndArrowEdges) {
    ASSERT_EQ(icon_->width, 1024u);
    ASSERT_EQ(icon_->height, 1024u);
    ASSERT_EQ(icon_->rgba.size(), 4u * 1024 * 1024);
    const Picture& icon = *icon_;
    EXPECT_EQ(at(icon, 768, 538), kBadge);
    // The badge is centred at (768,768), so its top row is 768 - 230 = 538 and row 537 must still
    // be plain logo.
    EXPECT_EQ(at(icon, 768, 537), at(*logo_, 768, 537));
    EXPECT_NE(at(icon, 768, 537), kBadge);
    EXPECT_EQ(at(icon, 998, 768), kBadge);  // radius 230 reaches x 998
    EXPECT_EQ(at(icon, 999, 768), at(*logo_, 999, 768));

    EXPECT_EQ(at(icon, 768, 700), kWhite);
    // The shaft reaches 20 pixels to each side of 768: 748 is white and 789, at 21, is not.
    EXPECT_EQ(at(icon, 789, 700), kBadge);
    EXPECT_EQ(at(icon, 748, 700), kWhite);
    EXPECT_EQ(at(icon, 768, 666), kWhite);
    EXPECT_EQ(at(icon, 768, 665), kBadge);

    struct HeadRow {
        std::uint32_t y, half_width;
    };
    // The head narrows by 44 pixels of half width every 33 rows, from 110 to 66 to 22.
    for (const HeadRow row : {HeadRow{794, 110}, {827, 66}, {860, 22}}) {
        EXPECT_EQ(at(icon, 768 + row.half_width, row.y), kWhite) << row.y;
        EXPECT_EQ(at(icon, 768 - row.half_width, row.y), kWhite) << row.y;
        EXPECT_EQ(at(icon, 768 + row.half_width + 1, row.y), kBadge) << row.y;
        EXPECT_EQ(at(icon, 768 - row.half_width - 1, row.y), kBadge) << row.y;
    }
    EXPECT_EQ(at(icon, 768, 861), kBadge);  // gap between head and bar
    EXPECT_EQ(at(icon, 768, 890), kBadge);
    // The bar spans rows 891 to 931 and 89 pixels to each side of 768.
    EXPECT_EQ(at(icon, 857, 891), kWhite);
    EXPECT_EQ(at(icon, 858, 891), kBadge);
    EXPECT_EQ(at(icon, 679, 931), kWhite);
    EXPECT_EQ(at(icon, 768, 932), kBadge);
}

TEST_F(LauncherIcon, OutsideTheBadgeItIsTheLogo) {
    const Picture& icon = *icon_;
    for (std::uint32_t y = 0; y < 1024; ++y) {
        for (std::uint32_t x = 0; x < 1024; ++x) {
            // Signed, because the differences go negative left of and above the centre. 52900 is
            // 230 squared, and the disc starts at 538, so the bound at 512 cuts nothing off it.
            const long dx = static_cast<long>(x) - 768, dy = static_cast<long>(y) - 768;
            const bool in_badge = x >= 512 && y >= 512 && dx * dx + dy * dy <= 52900;
            const Pixel p = at(icon, x, y);
            if (in_badge) {
                ASSERT_TRUE(p == kBadge || p == kWhite) << x << "," << y;
            } else {
                ASSERT_EQ(p, at(*logo_, x, y)) << x << "," << y;
            }
        }
    }
}

// stb_image allocates the pixels itself, so they must go back through its own function, not
// delete.
struct StbFree {
    void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

void expect_png_round_trip(const Picture& picture) {
    const std::vector<std::uint8_t> png = encode_png(picture);
    ASSERT_GT(png.size(), 8u);
    int w = 0, h = 0, channels = 0;
    const std::unique_ptr<stbi_uc, StbFree> decoded(stbi_load_from_memory(
        png.data(), static_cast<int>(png.size()), &w, &h, &channels, STBI_rgb_alpha));
    ASSERT_NE(decoded, nullptr) << stbi_failure_reason();
    ASSERT_EQ(w, static_cast<int>(picture.width));
    ASSERT_EQ(h, static_cast<int>(picture.height));
    // This is the channel count stored in the file. STBI_rgb_alpha forces four in the decoded
    // bytes whatever the file holds, so only this shows that alpha was written.
    EXPECT_EQ(channels, 4);
    EXPECT_TRUE(std::equal(picture.rgba.begin(), picture.rgba.end(), decoded.get()));
}

TEST_F(LauncherIcon, PngRoundTripKeepsEveryByte) {
    expect_png_round_trip(*icon_);
    expect_png_round_trip(draw_logo(37));
}

TEST(EncodePng, RefusesABufferShorterThanItsDimensions) {
    Picture picture = draw_logo(8);
    // An 8 by 8 picture needs 256 bytes and now has 255.
    picture.rgba.pop_back();
    EXPECT_TRUE(encode_png(picture).empty());
    EXPECT_TRUE(encode_png(Picture{}).empty());
}

}  // namespace
}  // namespace marrowfell::icon
