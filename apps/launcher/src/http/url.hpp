// Addresses as this client writes them: parsed and written back by libcurl's URL
// parser, with the scheme and host in lower case, "/" for an empty path and no default
// port. These are the forms quoted in failure texts. Pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace marrowfell::http {

// Null when `url` cannot be parsed as an absolute URL (any scheme is accepted).
std::optional<std::string> normalise_url(std::string_view url);

// `reference` (a redirect's Location, absolute or relative) resolved against `base`.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

// The scheme of a written URL, lower-case.
std::string url_scheme(std::string_view written_url);

}  // namespace marrowfell::http
