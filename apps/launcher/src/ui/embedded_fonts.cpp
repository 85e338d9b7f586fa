#include "ui/embedded_fonts.hpp"

// The fonts' bytes are copied into read-only data by the assembler, between a begin and
// an end symbol: embedded_fonts_linux.cpp and embedded_fonts_macos.cpp (each object
// format has its own section and symbol rules), chosen by CMake.
extern "C" {
extern const std::byte marrowfell_text_font_begin[];
extern const std::byte marrowfell_text_font_end[];
extern const std::byte marrowfell_icon_font_begin[];
extern const std::byte marrowfell_icon_font_end[];
}

namespace marrowfell::ui {

std::span<const std::byte> text_font_data() {
    return {marrowfell_text_font_begin, marrowfell_text_font_end};
}

std::span<const std::byte> icon_font_data() {
    return {marrowfell_icon_font_begin, marrowfell_icon_font_end};
}

}  // namespace marrowfell::ui
