# The two fonts the window draws with are compiled into the executable, so the
# launcher never looks for a font file at run time: Inter for text (Debian's
# fonts-inter) and Symbola for the status icons and the bullet (fonts-symbola).
# Each is cut down at build time to the characters the screens draw: Symbola
# alone is 3 MB, and the atlas builder copies a font's whole file once per
# baked size, which would cost the window's start tens of milliseconds.
find_file(MARROWFELL_TEXT_FONT_SOURCE Inter-Regular.otf
  PATHS /usr/share/fonts/opentype/inter NO_DEFAULT_PATH)
find_file(MARROWFELL_ICON_FONT_SOURCE Symbola_hint.ttf
  PATHS /usr/share/fonts/truetype/ancient-scripts NO_DEFAULT_PATH)
find_program(MARROWFELL_PYFTSUBSET pyftsubset)
if(NOT MARROWFELL_TEXT_FONT_SOURCE)
  message(FATAL_ERROR
    "Inter-Regular.otf not found: install the Debian package fonts-inter (scripts/setup.sh)")
endif()
if(NOT MARROWFELL_ICON_FONT_SOURCE)
  message(FATAL_ERROR
    "Symbola_hint.ttf not found: install the Debian package fonts-symbola (scripts/setup.sh)")
endif()
if(NOT MARROWFELL_PYFTSUBSET)
  message(FATAL_ERROR
    "pyftsubset not found: install the Debian package fonttools (scripts/setup.sh)")
endif()

# Must cover the glyph ranges that src/ui/fonts.cpp asks the atlas for.
set(MARROWFELL_TEXT_UNICODES "U+0020-00FF,U+2013-2014,U+2018-201E,U+2026")
# Bullet, hourglass, check mark, cross mark, down arrow, magnifier, package.
set(MARROWFELL_ICON_UNICODES "U+2022,U+23F3,U+2705,U+274C,U+2B07,U+1F50D,U+1F4E6")

set(MARROWFELL_FONT_DIR ${CMAKE_CURRENT_BINARY_DIR}/fonts)
set(MARROWFELL_TEXT_FONT ${MARROWFELL_FONT_DIR}/text.otf)
set(MARROWFELL_ICON_FONT ${MARROWFELL_FONT_DIR}/icons.ttf)
add_custom_command(
  OUTPUT ${MARROWFELL_TEXT_FONT} ${MARROWFELL_ICON_FONT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MARROWFELL_FONT_DIR}
  COMMAND ${MARROWFELL_PYFTSUBSET} ${MARROWFELL_TEXT_FONT_SOURCE}
          --unicodes=${MARROWFELL_TEXT_UNICODES} --no-hinting --layout-features=
          --output-file=${MARROWFELL_TEXT_FONT}
  COMMAND ${MARROWFELL_PYFTSUBSET} ${MARROWFELL_ICON_FONT_SOURCE}
          --unicodes=${MARROWFELL_ICON_UNICODES} --no-hinting --layout-features=
          --output-file=${MARROWFELL_ICON_FONT}
  DEPENDS ${MARROWFELL_TEXT_FONT_SOURCE} ${MARROWFELL_ICON_FONT_SOURCE}
  COMMENT "Cutting the embedded fonts down to the characters the window draws"
  VERBATIM)
add_custom_target(marrowfell_fonts DEPENDS ${MARROWFELL_TEXT_FONT} ${MARROWFELL_ICON_FONT})
add_dependencies(marrowfell_core marrowfell_fonts)

# embedded_fonts_<system>.cpp pulls the files in with the assembler's .incbin; the
# compiler's dependency scan does not see them, hence OBJECT_DEPENDS.
set_source_files_properties(
  ${CMAKE_CURRENT_SOURCE_DIR}/src/ui/embedded_fonts_${MARROWFELL_SYSTEM}.cpp PROPERTIES
  COMPILE_DEFINITIONS
    "MARROWFELL_TEXT_FONT_PATH=\"${MARROWFELL_TEXT_FONT}\";MARROWFELL_ICON_FONT_PATH=\"${MARROWFELL_ICON_FONT}\""
  OBJECT_DEPENDS "${MARROWFELL_TEXT_FONT};${MARROWFELL_ICON_FONT}")
