// ELF: a section of its own in read-only data, symbols hidden from other modules.
// The build passes the two absolute font paths as string literals; the
// assembler copies the files byte for byte into read-only data, bracketed by a
// begin and an end symbol (ui/embedded_fonts.cpp reads them).
#if !defined(MARROWFELL_TEXT_FONT_PATH) || !defined(MARROWFELL_ICON_FONT_PATH)
#error "fonts.cmake must define MARROWFELL_TEXT_FONT_PATH and MARROWFELL_ICON_FONT_PATH"
#endif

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

asm(MARROWFELL_EMBED("marrowfell_text_font", MARROWFELL_TEXT_FONT_PATH));
asm(MARROWFELL_EMBED("marrowfell_icon_font", MARROWFELL_ICON_FONT_PATH));
