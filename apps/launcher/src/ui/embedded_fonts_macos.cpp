// Mach-O. Not compiled or tested on the Linux machines this project is built on: kept in
// the build for macOS only; untested here: all of it.
// The build passes the two absolute font paths as string literals; the
// assembler copies the files byte for byte into read-only data, bracketed by a
// begin and an end symbol (ui/embedded_fonts.cpp reads them).
#if !defined(MARROWFELL_TEXT_FONT_PATH) || !defined(MARROWFELL_ICON_FONT_PATH)
#error "fonts.cmake must define MARROWFELL_TEXT_FONT_PATH and MARROWFELL_ICON_FONT_PATH"
#endif

// C symbols carry a leading underscore and read-only data has its own section.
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

asm(MARROWFELL_EMBED("marrowfell_text_font", MARROWFELL_TEXT_FONT_PATH));
asm(MARROWFELL_EMBED("marrowfell_icon_font", MARROWFELL_ICON_FONT_PATH));
