# Values fixed when the launcher is built. They are compiled into
# marrowfell/build_settings.hpp; nothing is read from the environment at run time.

if(CMAKE_SYSTEM_NAME STREQUAL "Darwin")
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "arm64|aarch64")
    set(_default_platform_key "macos-arm64")
  else()
    set(_default_platform_key "macos-x64")
  endif()
else()
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "arm64|aarch64")
    set(_default_platform_key "linux-arm64")
  else()
    set(_default_platform_key "linux-x64")
  endif()
endif()

set(MARROWFELL_CDN_URL "https://cdn.marrowfell.com" CACHE STRING "CDN base URL (https, no trailing slash)")
set(MARROWFELL_EULA_URL "https://marrowfell.com/eula" CACHE STRING "Address of the EULA page")
set(MARROWFELL_BUNDLE_ID "com.marrowfell" CACHE STRING "The product's reverse-DNS identifier")
set(MARROWFELL_VERSION "0.0.66" CACHE STRING "The launcher's own version")
set(MARROWFELL_PLATFORM_KEY "${_default_platform_key}" CACHE STRING "Manifest platform key of this build")
set(MARROWFELL_CONNECT_TIMEOUT_S "15" CACHE STRING "Seconds allowed to connect to a server")
set(MARROWFELL_STALL_TIMEOUT_S "60" CACHE STRING "Stall time: a response head not in within it, or a body bringing under 1 KiB in it, counts as stalled")
set(MARROWFELL_CHECK_TIMEOUT_S "60" CACHE STRING "Seconds allowed for the whole update check")
set(MARROWFELL_EXTRA_CA_BUNDLE "" CACHE STRING "Extra trusted CA bundle (PEM); empty: system roots only")
# 2 GiB: several times any client build published so far, and far below what a
# hostile payload could otherwise make the launcher hold or write.
set(MARROWFELL_MAX_BUILD_BYTES "2147483648" CACHE STRING "Largest decompressed build (and undeclared payload body) accepted, in bytes")

# Empty: releases are not checked (TLS alone). Set: the manifest and every build must
# carry a minisign signature by this key, with no way to turn that off at run time.
set(MARROWFELL_RELEASE_PUBLIC_KEY "" CACHE STRING "Base64 line of the minisign public key releases are signed with; empty: no signature checks")
# A minisign public key is 42 bytes ("Ed", key id, key): 56 base64 characters
# starting "RW". Caught here, a typo fails the build instead of every update check.
if(NOT MARROWFELL_RELEASE_PUBLIC_KEY STREQUAL "")
  string(LENGTH "${MARROWFELL_RELEASE_PUBLIC_KEY}" _release_key_length)
  if(NOT MARROWFELL_RELEASE_PUBLIC_KEY MATCHES "^RW[A-Za-z0-9+/]+$" OR
     NOT _release_key_length EQUAL 56)
    message(FATAL_ERROR "MARROWFELL_RELEASE_PUBLIC_KEY is not the base64 line of a minisign "
                        "public key (the second line of the .pub file: RW and 54 more "
                        "characters): '${MARROWFELL_RELEASE_PUBLIC_KEY}'")
  endif()
endif()

set(MARROWFELL_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.hpp.in
               ${MARROWFELL_GENERATED_DIR}/marrowfell/build_settings.hpp @ONLY)
