// Hexadecimal text for bytes, as manifests write digests and the launcher writes ids.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace marrowfell {

// Lower-case hexadecimal.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Fills `out` from exactly 2 × out.size() hexadecimal digits of either case; false (with
// `out` partly written) for any other text.
bool from_hex(std::string_view text, std::span<std::uint8_t> out);

}  // namespace marrowfell
