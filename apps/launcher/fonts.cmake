# The two fonts the window draws with are compiled into the executable, so the
# launcher never looks for a font file at run time. They come from Debian's
# fonts-inter (text) and fonts-symbola (status icons and the bullet).
find_file(MARROWFELL_TEXT_FONT Inter-Regular.otf
  PATHS /usr/share/fonts/opentype/inter NO_DEFAULT_PATH)
find_file(MARROWFELL_ICON_FONT Symbola_hint.ttf
  PATHS /usr/share/fonts/truetype/ancient-scripts NO_DEFAULT_PATH)
if(NOT MARROWFELL_TEXT_FONT)
  message(FATAL_ERROR
    "Inter-Regular.otf not found: install the Debian package fonts-inter (scripts/setup.sh)")
endif()
if(NOT MARROWFELL_ICON_FONT)
  message(FATAL_ERROR
    "Symbola_hint.ttf not found: install the Debian package fonts-symbola (scripts/setup.sh)")
endif()

# embedded_fonts.cpp pulls the files in with the assembler's .incbin; the
# compiler's dependency scan does not see them, hence OBJECT_DEPENDS.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/src/ui/embedded_fonts.cpp PROPERTIES
  COMPILE_DEFINITIONS
    "MARROWFELL_TEXT_FONT_PATH=\"${MARROWFELL_TEXT_FONT}\";MARROWFELL_ICON_FONT_PATH=\"${MARROWFELL_ICON_FONT}\""
  OBJECT_DEPENDS "${MARROWFELL_TEXT_FONT};${MARROWFELL_ICON_FONT}")
