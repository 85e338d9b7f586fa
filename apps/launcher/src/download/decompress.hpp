// Decompression of builds, bounded so that a small hostile payload cannot expand
// without limit, and handed out in pieces so that a build is never held whole.
// ZstdStreamDecoder takes its input as it arrives (a download); decompress_zstd takes
// a whole payload at once. A decoder is owned and used by one thread at a time;
// the functions are pure over their input, any thread.
#pragma once

#include <zstd.h>

#include <cstdint>
#include <memory>
#include <span>

#include "common/byte_buffer.hpp"
#include "common/byte_sink.hpp"
#include "common/error.hpp"

namespace marrowfell::download {

// Decodes a Zstandard stream of one or more frames in a row (no dictionary) fed in
// pieces of any size, handing the output to a sink in order, in pieces of at most
// 1 MiB. Anything that is not a complete valid stream (empty input, a frame cut short,
// plain data) fails with "Failed to decompress zstd data", and so does a stream whose
// output would exceed `max_bytes` (decoding stops as soon as the output passes it). A
// frame that needs a window above 128 MiB (libzstd's default bound on a stream
// decoder's memory, as the zstd tool's without --memory) is refused too. After a
// failure the decoder refuses everything.
// An earlier build a patch is decoded against: the first frame may refer to any of its
// bytes as if they preceded the output. `bytes` must stay valid and unchanged until the
// decoder is gone. A patch's window covers the earlier build and the new one, so the
// window limit is raised to that (and no further: a frame asking for more is refused).
struct DecoderPrefix {
    std::span<const std::uint8_t> bytes;
    std::uint64_t content_bytes = 0;  // the decoded build's size, as declared
};

// The window, as a power of two, that a patch between builds of `earlier` and `later`
// bytes may need: one above the highest bit of the larger, as the zstd tool's own
// --patch-from chooses at most; capped at libzstd's largest.
unsigned patch_window_log(std::uint64_t earlier, std::uint64_t later);

class ZstdStreamDecoder {
public:
    // Fails only when libzstd cannot make its context (out of memory) or refuses the
    // prefix.
    static Result<ZstdStreamDecoder> create(std::uint64_t max_bytes,
                                            const DecoderPrefix* prefix = nullptr);

    // Decodes `input` whole, giving `sink` everything it yields. The sink's own failure
    // is returned unchanged.
    Status feed(std::span<const std::uint8_t> input, const ByteSink& sink);
    // After the last input: fails unless the stream ended on a frame's end.
    Status finish() const;

    std::uint64_t produced() const { return produced_; }

private:
    struct ContextDeleter {
        void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
    };

    ZstdStreamDecoder(std::unique_ptr<ZSTD_DCtx, ContextDeleter> context,
                      std::unique_ptr<std::uint8_t[]> piece, std::uint64_t max_bytes);

    std::unique_ptr<ZSTD_DCtx, ContextDeleter> context_;
    std::unique_ptr<std::uint8_t[]> piece_;
    std::uint64_t max_bytes_;
    std::uint64_t produced_ = 0;
    bool fed_ = false;
    bool failed_ = false;
    // Non-zero while a frame is unfinished; 0 once the last frame is complete and
    // everything it decoded has been handed out.
    std::size_t pending_ = 0;
};

// The same for a whole payload in memory: frames whose headers declare more than
// `max_bytes` in all are refused before anything is decoded. The sink may have been
// given part of the output before a failure.
Status decompress_zstd(std::span<const std::uint8_t> payload, std::uint64_t max_bytes,
                       const ByteSink& sink);

// The same, collected in memory (tools and tests).
Result<ByteBuffer> decompress_zstd(std::span<const std::uint8_t> payload, std::uint64_t max_bytes);

}  // namespace marrowfell::download
