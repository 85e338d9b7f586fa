#include "icon/icon.hpp"

// The library itself is built into Debian's libstb, which imgui already links.
#include <stb_image_write.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace marrowfell::icon {
namespace {

// Every test below works on the integer pixel coordinates themselves, converted to
// single precision, and every length is derived from the size in single
// precision: the pictures must match pixel for pixel across builds, and a change
// of precision moves edge pixels.

struct Rgba {
    std::uint8_t r, g, b, a;
};

constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kBadge{30, 30, 40, 245};

// Bytes of a size x size picture, or absent when that does not fit in size_t.
std::optional<std::size_t> picture_bytes(std::uint32_t size) {
    const std::size_t side = size;
    if (side != 0 && side > SIZE_MAX / 4 / side) return std::nullopt;
    return 4 * side * side;
}

std::uint8_t channel(float value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
}

void put(std::uint8_t* pixel, Rgba colour) {
    pixel[0] = colour.r;
    pixel[1] = colour.g;
    pixel[2] = colour.b;
    pixel[3] = colour.a;
}

float squared(float v) {
    return v * v;
}

class RoundedSquare {
public:
    explicit RoundedSquare(float size) : r_(size / 4.0f), f_(size - r_) {}

    bool contains(float x, float y) const {
        const bool left = x < r_, right = x >= f_, top = y < r_, bottom = y >= f_;
        if (left && top) return in_corner(x, y, r_, r_);
        if (right && top) return in_corner(x, y, f_, r_);
        if (left && bottom) return in_corner(x, y, r_, f_);
        if (right && bottom) return in_corner(x, y, f_, f_);
        return true;
    }

private:
    bool in_corner(float x, float y, float cx, float cy) const {
        return squared(x - cx) + squared(y - cy) <= squared(r_);
    }
    float r_, f_;
};

Rgba gradient(float x, float y, float size) {
    const float t = std::min((x + y) / (2.0f * size), 1.0f);
    const float u = 1.0f - t;
    return {channel(109.0f * t + 139.0f * u), channel(40.0f * t + 92.0f * u),
            channel(217.0f * t + 246.0f * u), 255};
}

class Microphone {
public:
    explicit Microphone(float size)
        : cx_(size / 2.0f),
          R_(size / 8.0f),
          w_(size / 16.0f),
          Ri_(R_ - w_),
          c1_(7.0f * size / 32.0f + R_),
          c2_(17.0f * size / 32.0f - R_),
          a_(15.0f * size / 32.0f),
          h_(3.0f * size / 16.0f),
          v_(w_ / 2.0f),
          s_(a_ + h_),
          b_(25.0f * size / 32.0f) {}

    bool contains(float x, float y) const {
        const float dx = x - cx_;
        return in_capsule(dx, y) || in_holder(dx, y) || in_stem(dx, y) || in_base(dx, y);
    }

private:
    bool in_ring(float dx, float dy) const {
        const float d2 = squared(dx) + squared(dy);
        return squared(Ri_) < d2 && d2 <= squared(R_);
    }
    bool in_capsule(float dx, float y) const {
        if (y < c1_) return in_ring(dx, y - c1_);
        if (y > c2_) return in_ring(dx, y - c2_);
        return Ri_ < std::fabs(dx) && std::fabs(dx) <= R_;
    }
    bool in_holder(float dx, float y) const {
        if (y < a_ || y > s_ + w_) return false;
        const float d = std::sqrt(squared(dx) + squared(y - a_));
        return h_ - v_ <= d && d <= h_ + v_;
    }
    bool in_stem(float dx, float y) const { return s_ <= y && y <= b_ && std::fabs(dx) <= v_; }
    bool in_base(float dx, float y) const {
        return b_ - v_ <= y && y <= b_ + v_ && std::fabs(dx) <= R_;
    }

    float cx_, R_, w_, Ri_, c1_, c2_, a_, h_, v_, s_, b_;
};

// The download badge of the window icon: a disc of radius 230 around (768, 768)
// in the lower right quarter of the 1024-pixel picture, holding a white arrow.
constexpr int kIconSize = 1024;
constexpr int kBadgeCentre = 768;
constexpr int kBadgeRadiusSquared = 230 * 230;

bool in_arrow(int x, int y) {
    const int d = std::abs(x - kBadgeCentre);
    if (y >= 666 && y <= 793) return d <= 20;  // shaft
    if (y >= 794 && y <= 860) {                // head, narrowing from 110 to 22
        const float half_width = (static_cast<float>(y - 793) / -67.0f * 0.8f + 1.0f) * 112.0f;
        return d <= static_cast<int>(half_width);
    }
    if (y >= 891 && y <= 931) return d <= 89;  // bar
    return false;
}

void draw_badge(std::span<std::uint8_t> rgba) {
    for (int y = kIconSize / 2; y < kIconSize; ++y) {
        for (int x = kIconSize / 2; x < kIconSize; ++x) {
            const int dx = x - kBadgeCentre, dy = y - kBadgeCentre;
            if (dx * dx + dy * dy > kBadgeRadiusSquared) continue;
            put(rgba.data() + 4 * (static_cast<std::size_t>(y) * kIconSize + x),
                in_arrow(x, y) ? kWhite : kBadge);
        }
    }
}

void append_bytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

void draw_base_icon(std::span<std::uint8_t> rgba, std::uint32_t size) {
    const std::optional<std::size_t> needed = picture_bytes(size);
    // A short buffer is a caller's bug; drawing nothing beats writing past its end.
    if (!needed || rgba.size() < *needed) return;

    const float s = static_cast<float>(size);
    const RoundedSquare square(s);
    const Microphone microphone(s);
    std::uint8_t* pixel = rgba.data();
    for (std::uint32_t y = 0; y < size; ++y) {
        const float fy = static_cast<float>(y);
        for (std::uint32_t x = 0; x < size; ++x, pixel += 4) {
            const float fx = static_cast<float>(x);
            // The microphone is drawn only where the square is, so it can never
            // stick out of the logo's outline.
            if (!square.contains(fx, fy)) continue;
            put(pixel, microphone.contains(fx, fy) ? kWhite : gradient(fx, fy, s));
        }
    }
}

Picture draw_logo(std::uint32_t size) {
    Picture picture{std::vector<std::uint8_t>(picture_bytes(size).value()), size, size};
    draw_base_icon(picture.rgba, size);
    return picture;
}

Picture create_launcher_icon() {
    Picture picture = draw_logo(kIconSize);
    draw_badge(picture.rgba);
    return picture;
}

std::vector<std::uint8_t> encode_png(const Picture& picture) {
    std::vector<std::uint8_t> png;
    const std::size_t w = picture.width, h = picture.height;
    if (w == 0 || h == 0 || w > INT_MAX / 4 || h > INT_MAX) return png;
    if (picture.rgba.size() / 4 / w < h) return png;  // too short for its dimensions
    const int stride = static_cast<int>(4 * w);
    if (stbi_write_png_to_func(append_bytes, &png, static_cast<int>(w), static_cast<int>(h), 4,
                               picture.rgba.data(), stride) == 0) {
        png.clear();
    }
    return png;
}

}  // namespace marrowfell::icon
