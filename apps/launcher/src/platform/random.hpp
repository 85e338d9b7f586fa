// Random bytes from the operating system's generator, for ids that must not repeat
// between installations. Any thread.
#pragma once

#include <cstdint>
#include <span>

#include "common/error.hpp"

namespace marrowfell::platform {

// Fills `out` (any length); fails only when the system has no generator to give.
Status fill_random(std::span<std::uint8_t> out);

}  // namespace marrowfell::platform
