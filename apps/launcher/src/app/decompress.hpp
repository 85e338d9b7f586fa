// Decompression of a whole downloaded payload held in memory.
// Pure function over its input; any thread. A large output has half of its pages
// mapped by a helper thread during the call.
#pragma once

#include <cstdint>
#include <span>

#include "common/byte_buffer.hpp"
#include "common/error.hpp"

namespace marrowfell::app {

// Decodes a Zstandard stream of one or more frames in a row (no dictionary) into
// one buffer. Anything that is not a complete valid stream (empty input, a frame
// cut short, plain data) fails with "Failed to decompress zstd data".
Result<ByteBuffer> decompress_zstd(std::span<const std::uint8_t> payload);

}  // namespace marrowfell::app
