// The font files compiled into the executable (see fonts.cmake). Read-only
// static data: any thread, for the life of the process.
#pragma once

#include <cstddef>
#include <span>

namespace marrowfell::ui {

// Inter Regular (OpenType CFF): every text of the window.
std::span<const std::byte> text_font_data();
// Symbola: the status icons and the list bullet.
std::span<const std::byte> icon_font_data();

}  // namespace marrowfell::ui
