# Values fixed when the launcher is built (CONTRIBUTING.md's build settings). They reach
# the code through one small generated source per executable (marrowfell_add_build_settings
# below, from build_settings.cpp.in), linked last: the libraries are compiled once and
# never see them, and nothing is read from the environment at run time.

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

# A transfer of a build the manifest names by size and SHA-256 that breaks at the
# connection is resumed where it stopped, after 1 s, 3 s and 9 s: three attempts ride
# out a router's restart or a mobile hand-over. 0: a break ends the download at once,
# and nothing received is kept for later.
set(MARROWFELL_TRANSFER_RETRIES "3" CACHE STRING "Further attempts of a build transfer broken at the connection, resumed where it stopped (0: none, nothing kept)")

# Empty: releases are not checked (TLS alone). Set: the manifest and every build must
# carry a minisign signature by this key, with no way to turn that off at run time.
set(MARROWFELL_RELEASE_PUBLIC_KEY "" CACHE STRING "Base64 line of the minisign public key releases are signed with; empty: no signature checks")

# --- the launchers for the local CDN (scripts/local_cdn.sh) ------------------------
# The demo, the end-to-end tests and the first-run benchmark run the same launcher
# against nginx on 127.0.0.1: two more executables of this build that differ from the
# production one only in their settings. The server's port and certificate folder are
# the environment's MARROWFELL_CDN_PORT and MARROWFELL_CDN_CA_DIR at the first
# configure (local_cdn.sh's defaults otherwise); the server must run with the same.
set(_local_cdn_port "18443")
if(DEFINED ENV{MARROWFELL_CDN_PORT} AND NOT "$ENV{MARROWFELL_CDN_PORT}" STREQUAL "")
  set(_local_cdn_port "$ENV{MARROWFELL_CDN_PORT}")
endif()
set(_local_cdn_ca_dir "${PROJECT_SOURCE_DIR}/build/local-cdn-ca")
if(DEFINED ENV{MARROWFELL_CDN_CA_DIR} AND NOT "$ENV{MARROWFELL_CDN_CA_DIR}" STREQUAL "")
  set(_local_cdn_ca_dir "$ENV{MARROWFELL_CDN_CA_DIR}")
endif()
set(MARROWFELL_CDN_PORT "${_local_cdn_port}" CACHE STRING "Port of the local CDN the local-CDN launchers talk to (scripts/local_cdn.sh)")
set(MARROWFELL_CDN_CA_DIR "${_local_cdn_ca_dir}" CACHE PATH "Certificate folder of the local CDN; its ca.pem is the local-CDN launchers' extra trusted bundle")
set(MARROWFELL_LOCAL_CDN_NEXT_VERSION "0.0.67" CACHE STRING "Version of marrowfell-launcher-local-cdn-next, the newer launcher published for the self-update relay")
option(MARROWFELL_LOCAL_CDN_SIGNED "Local-CDN launchers check signatures by the throwaway key of scripts/release_key.sh" ON)

set(MARROWFELL_LOCAL_CDN_URL "https://127.0.0.1:${MARROWFELL_CDN_PORT}")
set(MARROWFELL_LOCAL_CDN_CA_BUNDLE "${MARROWFELL_CDN_CA_DIR}/ca.pem")
# Read at every configure rather than cached: the key is made on first use and may be
# made anew (a cleaned build folder), and the tests sign with whatever is there then.
set(MARROWFELL_LOCAL_CDN_RELEASE_PUBLIC_KEY "")
if(MARROWFELL_LOCAL_CDN_SIGNED)
  execute_process(
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/release_key.sh public
    OUTPUT_VARIABLE MARROWFELL_LOCAL_CDN_RELEASE_PUBLIC_KEY
    ERROR_VARIABLE _release_key_error
    RESULT_VARIABLE _release_key_status
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  # Without minisign the launchers are built unsigned, and the scripts that publish
  # for them (which read their settings back) publish unsigned to match.
  if(NOT _release_key_status EQUAL 0)
    message(WARNING "scripts/release_key.sh cannot make the throwaway release key "
                    "(${_release_key_error}); the local-CDN launchers check no signatures. "
                    "bash scripts/setup.sh installs minisign.")
    set(MARROWFELL_LOCAL_CDN_RELEASE_PUBLIC_KEY "")
  else()
    execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/release_key.sh pubfile
                    OUTPUT_VARIABLE _release_key_file OUTPUT_STRIP_TRAILING_WHITESPACE)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${_release_key_file})
  endif()
endif()

# A minisign public key is 42 bytes ("Ed", key id, key): 56 base64 characters
# starting "RW". Caught here, a typo fails the build instead of every update check.
function(_marrowfell_check_release_key setting key)
  if(key STREQUAL "")
    return()
  endif()
  string(LENGTH "${key}" _length)
  if(NOT key MATCHES "^RW[A-Za-z0-9+/]+$" OR NOT _length EQUAL 56)
    message(FATAL_ERROR "${setting} is not the base64 line of a minisign public key (the "
                        "second line of the .pub file: RW and 54 more characters): '${key}'")
  endif()
endfunction()
_marrowfell_check_release_key(MARROWFELL_RELEASE_PUBLIC_KEY "${MARROWFELL_RELEASE_PUBLIC_KEY}")

set(_build_settings_template ${CMAKE_CURRENT_LIST_DIR}/build_settings.cpp.in)

# marrowfell_add_build_settings(TARGET [SETTING VALUE]...): an object library TARGET
# holding this_build() (apps/launcher/src/app/build_settings.hpp) with the settings
# above, each SETTING (a MARROWFELL_* name) given set to its VALUE instead. Link it
# into an executable beside marrowfell_core. The source is written to
# generated/TARGET/build_settings.cpp, which the end-to-end scripts read back.
function(marrowfell_add_build_settings target)
  math(EXPR _last "${ARGC} - 1")
  if(_last GREATER_EQUAL 1)
    foreach(_i RANGE 1 ${_last} 2)
      math(EXPR _value_index "${_i} + 1")
      if(_value_index GREATER _last)
        message(FATAL_ERROR "marrowfell_add_build_settings: ${ARGV${_i}} has no value")
      endif()
      set(${ARGV${_i}} "${ARGV${_value_index}}")
    endforeach()
  endif()
  _marrowfell_check_release_key("${target}'s release key" "${MARROWFELL_RELEASE_PUBLIC_KEY}")
  set(MARROWFELL_SETTINGS_TARGET ${target})
  set(_source ${CMAKE_BINARY_DIR}/generated/${target}/build_settings.cpp)
  configure_file(${_build_settings_template} ${_source} @ONLY)
  add_library(${target} OBJECT ${_source})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/apps/launcher/src)
endfunction()
