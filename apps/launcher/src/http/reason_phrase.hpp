// Standard reason phrases of HTTP status codes, as HTTP libraries name them, and the
// "404 Not Found" form the user sees. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace marrowfell::http {

// "Not Found" for 404; "<unknown status code>" for a code without a standard phrase.
std::string_view reason_phrase(long status);

// "404 Not Found", "599 <unknown status code>": the three-digit code, a space, the phrase.
std::string status_text(long status);

}  // namespace marrowfell::http
