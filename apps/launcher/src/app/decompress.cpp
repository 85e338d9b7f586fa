#include "app/decompress.hpp"

#include <zstd.h>

#include <memory>
#include <new>

namespace marrowfell::app {
namespace {

struct DCtxDeleter {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};
using DecompressionContext = std::unique_ptr<ZSTD_DCtx, DCtxDeleter>;

// Output piece handed to the sink: large enough that writing a build to a file
// takes few system calls, small enough to stay in the caches between the decoder
// and the write.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

std::unexpected<Error> decompress_failure() {
    return fail("Failed to decompress zstd data");
}

// True when the frames' headers, read before any decoding, already declare more
// than `max_bytes` in all. Frames without a declared size count as 0 here (decoding
// bounds them); a stream whose frames cannot be walked is left to the decoder,
// which reports the damage.
bool declares_more_than(std::span<const std::uint8_t> payload, std::uint64_t max_bytes) {
    std::uint64_t total = 0;
    std::size_t offset = 0;
    while (offset < payload.size()) {
        const std::uint8_t* frame = payload.data() + offset;
        const std::size_t remaining = payload.size() - offset;
        const unsigned long long content = ZSTD_getFrameContentSize(frame, remaining);
        if (content == ZSTD_CONTENTSIZE_ERROR) return false;
        if (content != ZSTD_CONTENTSIZE_UNKNOWN) {
            if (content > max_bytes - total) return true;
            total += content;
        }
        const std::size_t length = ZSTD_findFrameCompressedSize(frame, remaining);
        if (ZSTD_isError(length)) return false;
        offset += length;
    }
    return false;
}

}  // namespace

Status decompress_zstd(std::span<const std::uint8_t> payload, std::uint64_t max_bytes,
                       const ByteSink& sink) {
    if (payload.empty() || declares_more_than(payload, max_bytes)) return decompress_failure();
    DecompressionContext context(ZSTD_createDCtx());
    if (!context) return decompress_failure();

    try {
        // Not zeroed: the decoder writes every byte the sink is shown, and a payload
        // that fails at once never touches the piece's pages.
        const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(kPieceBytes);
        std::uint64_t produced = 0;
        ZSTD_inBuffer input{payload.data(), payload.size(), 0};
        // Non-zero while a frame is unfinished; 0 once the last frame is complete
        // and everything it decoded has been handed out.
        std::size_t pending = 1;
        for (;;) {
            ZSTD_outBuffer out{piece.get(), kPieceBytes, 0};
            pending = ZSTD_decompressStream(context.get(), &out, &input);
            if (ZSTD_isError(pending)) return decompress_failure();
            if (out.pos > max_bytes - produced) return decompress_failure();
            produced += out.pos;
            if (out.pos > 0) {
                if (Status taken = sink({piece.get(), out.pos}); !taken) return taken;
            }
            // With the input used up, the decoder has flushed all it can when it left
            // room over or finished its frame; a full piece mid-frame may hide more.
            if (input.pos == input.size && (out.pos < out.size || pending == 0)) break;
        }
        if (pending != 0) return decompress_failure();  // the stream ends inside a frame
        return {};
    } catch (const std::bad_alloc&) {
        return decompress_failure();
    }
}

Result<ByteBuffer> decompress_zstd(std::span<const std::uint8_t> payload, std::uint64_t max_bytes) {
    ByteBuffer output;
    const Status decoded = decompress_zstd(payload, max_bytes, [&output](auto bytes) -> Status {
        output.append(bytes.data(), bytes.size());
        return {};
    });
    if (!decoded) return std::unexpected(decoded.error());
    return output;
}

}  // namespace marrowfell::app
