# The download handed to Linux users: `cpack` in a build folder (or
# scripts/package.sh) makes marrowfell-launcher-VERSION-PLATFORM.tar.gz holding one
# folder, Marrowfell/, with the launcher and a README.txt. The folder carries no
# version: the launcher updates itself inside it and installs the client beside
# itself, so the folder lives on across versions.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

set(MARROWFELL_PACKAGE_FOLDER "Marrowfell")
# A launcher that checks signed releases keeps one more small file beside its settings.
set(MARROWFELL_PACKAGE_SIGNING_FILES "")
if(NOT MARROWFELL_RELEASE_PUBLIC_KEY STREQUAL "")
  set(MARROWFELL_PACKAGE_SIGNING_FILES
      "    ~/.config/Marrowfell/manifest_timestamp\n                        when the newest release it accepted was signed\n")
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/README.txt.in
               ${CMAKE_BINARY_DIR}/packaging/README.txt @ONLY)
install(TARGETS marrowfell-launcher DESTINATION ${MARROWFELL_PACKAGE_FOLDER})
install(FILES ${CMAKE_BINARY_DIR}/packaging/README.txt DESTINATION ${MARROWFELL_PACKAGE_FOLDER})
# Packaging needs the launcher only, not the tools, tests and benchmarks.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR "TGZ")
set(CPACK_PACKAGE_NAME "marrowfell-launcher")
set(CPACK_PACKAGE_VERSION "${MARROWFELL_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "marrowfell-launcher-${MARROWFELL_VERSION}-${MARROWFELL_PLATFORM_KEY}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# The debug information stays in the build folder; users download a quarter of it.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
set(CPACK_OUTPUT_CONFIG_FILE "${CMAKE_BINARY_DIR}/CPackConfig.cmake")
include(CPack)
