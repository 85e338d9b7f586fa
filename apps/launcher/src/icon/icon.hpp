// The launcher's pictures, drawn in code: the logo (rounded violet square with a
// white microphone) and the window icon (the logo with a download badge).
// Pure functions over caller-owned buffers; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace marrowfell::icon {

// Square RGBA picture, straight alpha, rows from the top left.
struct Picture {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Draws the logo into a zeroed buffer of at least 4*size*size bytes; never writes beyond that.
void draw_base_icon(std::span<std::uint8_t> rgba, std::uint32_t size);

// The logo at 1024 pixels with the download badge.
Picture create_launcher_icon();

// The logo alone at `size` pixels (a fresh zeroed buffer drawn by draw_base_icon).
Picture draw_logo(std::uint32_t size);

// PNG file bytes of the picture (for the Linux desktop entry's icon); empty when the
// picture's buffer is shorter than its dimensions say or the encoder fails.
std::vector<std::uint8_t> encode_png(const Picture& picture);

}  // namespace marrowfell::icon
