#include "app/decompress.hpp"

#include <zstd.h>

#include <memory>
#include <new>
#include <optional>

#include "platform/memory_advice.hpp"

namespace marrowfell::app {
namespace {

struct DCtxDeleter {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};
using DecompressionContext = std::unique_ptr<ZSTD_DCtx, DCtxDeleter>;

std::unexpected<Error> decompress_failure() {
    return fail("Failed to decompress zstd data");
}

// Sum of the content sizes declared by the frames in a row, or nothing when a
// frame does not declare one or the frames cannot be walked. Uses the stable API
// only (the library's own summing call is experimental and may change).
std::optional<std::uint64_t> declared_size(std::span<const std::uint8_t> payload) {
    std::uint64_t total = 0;
    std::size_t offset = 0;
    while (offset < payload.size()) {
        const std::uint8_t* frame = payload.data() + offset;
        const std::size_t remaining = payload.size() - offset;
        const unsigned long long content = ZSTD_getFrameContentSize(frame, remaining);
        if (content == ZSTD_CONTENTSIZE_UNKNOWN || content == ZSTD_CONTENTSIZE_ERROR)
            return std::nullopt;
        const std::size_t length = ZSTD_findFrameCompressedSize(frame, remaining);
        if (ZSTD_isError(length)) return std::nullopt;
        if (total + content < total) return std::nullopt;
        total += content;
        offset += length;
    }
    // A block yields at most 128 KiB and takes at least 4 bytes (a 3-byte header and
    // one repeated byte), so a larger claim comes from a damaged header: it is not
    // trusted with an allocation, and decoding reports the damage.
    constexpr std::uint64_t max_expansion = (128 * 1024) / 4;
    if (total / max_expansion > payload.size()) return std::nullopt;
    return total;
}

// When every frame declares its content size the output is sized once and never
// moves; otherwise it grows geometrically from a guess of a few times the input.
std::size_t initial_capacity(std::span<const std::uint8_t> payload,
                             std::optional<std::uint64_t> declared) {
    if (declared) return *declared > 0 ? static_cast<std::size_t>(*declared) : 1;
    const std::size_t guess = payload.size() * 4;
    return guess > ZSTD_DStreamOutSize() ? guess : ZSTD_DStreamOutSize();
}

}  // namespace

Result<ByteBuffer> decompress_zstd(std::span<const std::uint8_t> payload) {
    if (payload.empty()) return decompress_failure();
    DecompressionContext context(ZSTD_createDCtx());
    if (!context) return decompress_failure();

    try {
        ByteBuffer output;
        const auto declared = declared_size(payload);
        output.reserve(initial_capacity(payload, declared));
        // A declared size is filled whole unless the data is damaged, and its buffer
        // never moves: the second half can be mapped while the first is decoded.
        std::optional<platform::PrefaultSecondHalf> prefault;
        if (declared) prefault.emplace(output.data(), output.capacity());
        ZSTD_inBuffer input{payload.data(), payload.size(), 0};
        // Non-zero while a frame is unfinished; 0 once the last frame is complete
        // and everything it decoded has been handed out.
        std::size_t pending = 1;
        for (;;) {
            if (output.size() == output.capacity()) output.reserve(output.capacity() * 2);
            ZSTD_outBuffer out{output.data(), output.capacity(), output.size()};
            pending = ZSTD_decompressStream(context.get(), &out, &input);
            output.set_size(out.pos);
            if (ZSTD_isError(pending)) return decompress_failure();
            // With the input used up, the decoder has flushed all it can when it left
            // room over or finished its frame; a full buffer mid-frame may hide more.
            if (input.pos == input.size && (out.pos < out.size || pending == 0)) break;
        }
        if (pending != 0) return decompress_failure();  // the stream ends inside a frame
        return output;
    } catch (const std::bad_alloc&) {
        // A damaged header may declare more than memory holds.
        return decompress_failure();
    }
}

}  // namespace marrowfell::app
