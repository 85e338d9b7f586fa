# The download handed to Linux users: `cpack` in a build folder (or
# scripts/package.sh) makes marrowfell-launcher-VERSION-PLATFORM.tar.gz holding one
# folder, Marrowfell/, with the launcher and a README.txt. The folder carries no
# version: the launcher updates itself inside it and installs the client beside
# itself, so the folder lives on across versions.
#
# The same rules pack the local-CDN launcher (install component local-cdn), for the
# end-to-end test of the download: `cpack --config CPackConfig-local-cdn.cmake`.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

set(MARROWFELL_PACKAGE_FOLDER "Marrowfell")

# marrowfell_package_readme(OUT VERSION RELEASE_KEY): the archive's README for a
# launcher of that version and release key, written to OUT.
function(marrowfell_package_readme out version release_key)
  set(MARROWFELL_VERSION "${version}")
  # A launcher that checks signed releases keeps one more small file beside its settings.
  set(MARROWFELL_PACKAGE_SIGNING_FILES "")
  if(NOT release_key STREQUAL "")
    set(MARROWFELL_PACKAGE_SIGNING_FILES
        "    ~/.config/Marrowfell/manifest_timestamp\n                        when the newest release it accepted was signed\n")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README.txt.in ${out} @ONLY)
endfunction()

marrowfell_package_readme(${CMAKE_BINARY_DIR}/packaging/README.txt
                          "${MARROWFELL_VERSION}" "${MARROWFELL_RELEASE_PUBLIC_KEY}")
install(TARGETS marrowfell-launcher DESTINATION ${MARROWFELL_PACKAGE_FOLDER} COMPONENT launcher)
install(FILES ${CMAKE_BINARY_DIR}/packaging/README.txt DESTINATION ${MARROWFELL_PACKAGE_FOLDER}
        COMPONENT launcher)

marrowfell_package_readme(${CMAKE_BINARY_DIR}/packaging/local-cdn/README.txt
                          "${MARROWFELL_VERSION}" "${MARROWFELL_LOCAL_CDN_RELEASE_PUBLIC_KEY}")
install(TARGETS marrowfell-launcher-local-cdn DESTINATION ${MARROWFELL_PACKAGE_FOLDER}
        COMPONENT local-cdn EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_BINARY_DIR}/packaging/local-cdn/README.txt
        DESTINATION ${MARROWFELL_PACKAGE_FOLDER} COMPONENT local-cdn EXCLUDE_FROM_ALL)
# Packaging needs the launcher only, not the tools, tests and benchmarks.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR "TGZ")
set(CPACK_PACKAGE_NAME "marrowfell-launcher")
set(CPACK_PACKAGE_VERSION "${MARROWFELL_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "marrowfell-launcher-${MARROWFELL_VERSION}-${MARROWFELL_PLATFORM_KEY}")
# One component per archive: the production launcher here, the local-CDN one below.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};launcher;/")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# The debug information stays in the build folder; users download a quarter of it.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
set(CPACK_OUTPUT_CONFIG_FILE "${CMAKE_BINARY_DIR}/CPackConfig.cmake")
include(CPack)

file(WRITE ${CMAKE_BINARY_DIR}/CPackConfig-local-cdn.cmake
  "# Written by cmake/Package.cmake: the download's rules, for the local-CDN launcher.\n"
  "include(\"${CMAKE_BINARY_DIR}/CPackConfig.cmake\")\n"
  "set(CPACK_INSTALL_CMAKE_PROJECTS \"${CMAKE_BINARY_DIR};${PROJECT_NAME};local-cdn;/\")\n")
