// Libraries opened at run time rather than by the program loader, and the reading of
// their functions; the file names under which the loader finds each one are the
// system's (platform/system.hpp).
// Header only; a library opened here is never closed (its functions are kept in
// tables for the life of the process). Any thread.
#pragma once

#include <dlfcn.h>

namespace marrowfell::platform {

// Opens `name` with every symbol resolved now and kept to itself; null when it cannot
// be opened.
inline void* open_shared_library(const char* name) {
    return ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

// Reads the function `name` of `library` into `function`; false when it lacks it.
template <class Function>
bool find_function(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

// The file names under which the dynamic loader finds libcurl (its ABI 4, which every
// libcurl 7 and 8 keeps) and OpenSSL 3's libcrypto (for its SHA-256, signing/digests.cpp:
// where libcurl is built on OpenSSL it is loaded already; not a system library on macOS,
// where the fallback serves). Each system names its libraries its own way: defined in
// system_linux.cpp and system_macos.cpp.
const char* curl_library_name();
const char* crypto_library_name();

}  // namespace marrowfell::platform
