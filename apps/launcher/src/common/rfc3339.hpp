// Internet date-time texts (RFC 3339) such as 2027-01-31T12:00:00Z, read as and written
// from whole Unix seconds. Pure functions over their arguments; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marrowfell {

// YYYY-MM-DDTHH:MM:SS, optional fractional seconds (dropped), then Z or +hh:mm/-hh:mm.
// T and Z may be lower case; a leap second (:60) counts as the next second. Nothing for
// any other text, an impossible date (2027-02-29) or a time before the Unix epoch.
std::optional<std::uint64_t> rfc3339_to_unix(std::string_view text);

// YYYY-MM-DDTHH:MM:SSZ; nothing past 9999-12-31T23:59:59Z, which the form cannot hold.
std::optional<std::string> unix_to_rfc3339(std::uint64_t seconds);

}  // namespace marrowfell
