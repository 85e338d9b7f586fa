// Zstandard payloads for tests, built with libzstd itself. Test thread only.
#pragma once

#include <string>
#include <string_view>

#include "common/byte_buffer.hpp"

namespace marrowfell::testing {

// One complete frame of `content`. With declare_size false the frame header does
// not carry the content size, as with data compressed from a pipe.
std::string zstd_frame(std::string_view content, bool declare_size = true);

inline ByteBuffer payload_of(std::string_view bytes) {
    return ByteBuffer::copy_of(bytes);
}

}  // namespace marrowfell::testing
