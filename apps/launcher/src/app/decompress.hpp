// Decompression of a whole downloaded payload held in memory, streamed out in
// pieces so that a build never has to be held whole, and bounded so that a small
// hostile payload cannot expand without limit.
// Pure functions over their input; any thread.
#pragma once

#include <cstdint>
#include <span>

#include "common/byte_buffer.hpp"
#include "common/byte_sink.hpp"
#include "common/error.hpp"

namespace marrowfell::app {

// Decodes a Zstandard stream of one or more frames in a row (no dictionary) and
// hands the output to `sink` in order, in pieces of at most 1 MiB. Anything that is
// not a complete valid stream (empty input, a frame cut short, plain data) fails with
// "Failed to decompress zstd data", and so does a stream whose output would exceed
// `max_bytes`: frames declaring more in their headers are refused before anything is
// decoded, and decoding stops as soon as the output passes the limit. A frame that
// needs a window above 128 MiB (libzstd's default bound on a stream decoder's memory,
// as the zstd tool's without --memory) is refused too, unless it is small enough to be
// decoded straight into one piece. The sink may
// have been given part of the output before a failure; its own failure is returned
// unchanged.
Status decompress_zstd(std::span<const std::uint8_t> payload, std::uint64_t max_bytes,
                       const ByteSink& sink);

// The same, collected in memory (tools and tests).
Result<ByteBuffer> decompress_zstd(std::span<const std::uint8_t> payload, std::uint64_t max_bytes);

}  // namespace marrowfell::app
