// A consumer of bytes produced piece by piece (decoded builds on their way to a
// file). Called on the producer's thread, in order; a failure it returns stops
// the producer, which passes it on unchanged. The span is valid only during the call.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "common/error.hpp"

namespace marrowfell {

using ByteSink = std::function<Status(std::span<const std::uint8_t>)>;

}  // namespace marrowfell
