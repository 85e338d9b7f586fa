// Libraries opened at run time rather than by the program loader: the file names
// under which the dynamic loader finds them, and the reading of their functions.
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

// libcurl's current ABI, which every libcurl 7 and 8 keeps; each system names its
// shared libraries its own way.
#if defined(__APPLE__)
inline constexpr const char* kCurlLibraryName = "libcurl.4.dylib";
#else
inline constexpr const char* kCurlLibraryName = "libcurl.so.4";
#endif

// OpenSSL 3's libcrypto, for its SHA-256 (signing/digests.cpp): where libcurl is built
// on OpenSSL it is loaded already. Not a system library on macOS, where the fallback
// serves.
#if defined(__APPLE__)
inline constexpr const char* kCryptoLibraryName = "libcrypto.3.dylib";
#else
inline constexpr const char* kCryptoLibraryName = "libcrypto.so.3";
#endif

}  // namespace marrowfell::platform
