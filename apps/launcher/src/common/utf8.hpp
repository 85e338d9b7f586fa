// The one reading of UTF-8 in the launcher: bytes from the network, the disk or the
// command line checked or repaired as text. Well-formed means Unicode's table 3-7:
// no overlong forms, no surrogates, nothing above U+10FFFF. Pure functions on
// caller-owned buffers; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace marrowfell {

// Decodes `bytes` as UTF-8, replacing each maximal ill-formed subsequence by one
// U+FFFD (the replacement practice of web browsers), so that a stray byte in a
// downloaded body costs one replacement character and never the whole document.
std::string decode_utf8_lossy(std::string_view bytes);

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Length of the well-formed sequence (one character) that `bytes` starts with, or 0
// when it starts with an ill-formed one or is empty.
std::size_t utf8_sequence_length(std::string_view bytes);

}  // namespace marrowfell
