// File names under which the dynamic loader finds the libraries opened at run time.
// Constants only: no lifetime or thread rules.
#pragma once

namespace marrowfell::platform {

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
