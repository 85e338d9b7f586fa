// Zstandard payloads for tests, built with libzstd itself. Test thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/byte_buffer.hpp"

namespace marrowfell::testing {

// One complete frame of `content`. With declare_size false the frame header does
// not carry the content size, as with data compressed from a pipe.
std::string zstd_frame(std::string_view content, bool declare_size = true);

// A frame of `decoded_bytes` copies of one byte built by hand from run-length blocks
// of 128 KiB, each 4 bytes long: about 32768 times smaller than what it decodes to,
// the most a Zstandard stream can expand. With declare_size false the header says
// nothing of the size, so only decoding finds it out.
std::string zstd_bomb(std::uint64_t decoded_bytes, bool declare_size);

// A patch from `earlier` to `later`, as publishers make them: one frame of `later`
// compressed with `earlier` as its prefix, long-distance matching on, a window that
// covers both.
std::string zstd_patch(std::string_view earlier, std::string_view later);

inline ByteBuffer payload_of(std::string_view bytes) {
    return ByteBuffer::copy_of(bytes);
}

}  // namespace marrowfell::testing
