#include "ui/embedded_fonts.hpp"

// The build passes the two absolute font paths as string literals; the
// assembler copies the files byte for byte into read-only data, bracketed by a
// begin and an end symbol.
#if !defined(MARROWFELL_TEXT_FONT_PATH) || !defined(MARROWFELL_ICON_FONT_PATH)
#error "fonts.cmake must define MARROWFELL_TEXT_FONT_PATH and MARROWFELL_ICON_FONT_PATH"
#endif

#if defined(__APPLE__)
// Mach-O: C symbols carry a leading underscore and read-only data has its own section.
#define MARROWFELL_EMBED(name, path)          \
    ".const_data\n"                           \
    ".balign 16\n"                            \
    ".globl _" name                           \
    "_begin\n"                                \
    ".private_extern _" name "_begin\n_" name \
    "_begin:\n"                               \
    ".incbin \"" path                         \
    "\"\n"                                    \
    ".globl _" name                           \
    "_end\n"                                  \
    ".private_extern _" name "_end\n_" name   \
    "_end:\n"                                 \
    ".text\n"
#else
#define MARROWFELL_EMBED(name, path) \
    ".pushsection .rodata." name     \
    ",\"a\",@progbits\n"             \
    ".balign 16\n"                   \
    ".globl " name                   \
    "_begin\n"                       \
    ".hidden " name "_begin\n" name  \
    "_begin:\n"                      \
    ".incbin \"" path                \
    "\"\n"                           \
    ".globl " name                   \
    "_end\n"                         \
    ".hidden " name "_end\n" name    \
    "_end:\n"                        \
    ".popsection\n"
#endif

asm(MARROWFELL_EMBED("marrowfell_text_font", MARROWFELL_TEXT_FONT_PATH));
asm(MARROWFELL_EMBED("marrowfell_icon_font", MARROWFELL_ICON_FONT_PATH));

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
