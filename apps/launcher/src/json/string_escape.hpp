// Writing text as a JSON string literal. Pure functions on caller-owned text; any thread.
#pragma once

#include <string>
#include <string_view>

namespace marrowfell::json {

// Appends `text` to `out` as a quoted JSON string: quote and backslash escaped,
// control characters as \n, \t, ... or \u00XX. Well-formed UTF-8 is copied as it
// is; each byte of an ill-formed sequence becomes one U+FFFD, so the result is always a
// valid JSON document fragment whatever bytes came in (a command-line argument can
// hold anything).
void append_json_string(std::string& out, std::string_view text);

// The same, as a new string.
std::string quote_json_string(std::string_view text);

}  // namespace marrowfell::json
