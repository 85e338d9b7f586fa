# Every third-party library comes from Debian's packages (scripts/setup.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
# Publisher signatures (minisign format): Ed25519 and BLAKE2b.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
pkg_check_modules(GL REQUIRED IMPORTED_TARGET gl)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # The tests read back what the X server holds (window properties, the screen).
  find_package(X11 REQUIRED)
endif()
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# Standalone Asio is header-only.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(marrowfell_asio INTERFACE)
target_include_directories(marrowfell_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(marrowfell_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
