// Turning bytes from the network or the disk into UTF-8 text. Pure functions on
// caller-owned buffers; any thread.
#pragma once

#include <string>
#include <string_view>

namespace marrowfell::json {

// Decodes `bytes` as UTF-8, replacing each maximal ill-formed subsequence by one
// U+FFFD (the replacement practice of web browsers), so that a stray byte in a
// downloaded body costs one replacement character and never the whole document.
std::string decode_utf8_lossy(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms, nothing
// above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace marrowfell::json
