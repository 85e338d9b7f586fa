#include "download/decompress.hpp"

#include <algorithm>
#include <bit>
#include <new>
#include <utility>

namespace marrowfell::download {
namespace {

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

ZstdStreamDecoder::ZstdStreamDecoder(std::unique_ptr<ZSTD_DCtx, ContextDeleter> context,
                                     std::unique_ptr<std::uint8_t[]> piece, std::uint64_t max_bytes)
    : context_(std::move(context)), piece_(std::move(piece)), max_bytes_(max_bytes) {}

unsigned patch_window_log(std::uint64_t earlier, std::uint64_t later) {
    const std::uint64_t larger = std::max({earlier, later, std::uint64_t{1}});
    const int highest_bit = 63 - std::countl_zero(larger);
    const ZSTD_bounds bounds = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax);
    return static_cast<unsigned>(std::clamp(highest_bit + 1, bounds.lowerBound, bounds.upperBound));
}

Result<ZstdStreamDecoder> ZstdStreamDecoder::create(std::uint64_t max_bytes,
                                                    const DecoderPrefix* prefix) {
    std::unique_ptr<ZSTD_DCtx, ContextDeleter> context(ZSTD_createDCtx());
    if (!context) return decompress_failure();
    if (prefix != nullptr) {
        const int window_log =
            static_cast<int>(patch_window_log(prefix->bytes.size(), prefix->content_bytes));
        if (ZSTD_isError(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, window_log)) ||
            ZSTD_isError(
                ZSTD_DCtx_refPrefix(context.get(), prefix->bytes.data(), prefix->bytes.size())))
            return decompress_failure();
    }
    try {
        // Not zeroed: the decoder writes every byte the sink is shown, and a payload
        // that fails at once never touches the piece's pages.
        auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(kPieceBytes);
        return ZstdStreamDecoder(std::move(context), std::move(piece), max_bytes);
    } catch (const std::bad_alloc&) {
        return decompress_failure();
    }
}

Status ZstdStreamDecoder::feed(std::span<const std::uint8_t> input, const ByteSink& sink) {
    if (failed_) return decompress_failure();
    if (input.empty()) return {};
    fed_ = true;
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    for (;;) {
        ZSTD_outBuffer out{piece_.get(), kPieceBytes, 0};
        const std::size_t pending = ZSTD_decompressStream(context_.get(), &out, &in);
        if (ZSTD_isError(pending) || out.pos > max_bytes_ - produced_) {
            failed_ = true;
            return decompress_failure();
        }
        pending_ = pending;
        produced_ += out.pos;
        if (out.pos > 0) {
            if (Status taken = sink({piece_.get(), out.pos}); !taken) {
                failed_ = true;
                return taken;
            }
        }
        // With the input used up, the decoder has flushed all it can when it left
        // room over or finished its frame; a full piece mid-frame may hide more.
        if (in.pos == in.size && (out.pos < out.size || pending == 0)) return {};
    }
}

Status ZstdStreamDecoder::finish() const {
    // Nothing at all is not a build; a stream that ends inside a frame is cut short.
    if (failed_ || !fed_ || pending_ != 0) return decompress_failure();
    return {};
}

Status decompress_zstd(std::span<const std::uint8_t> payload, std::uint64_t max_bytes,
                       const ByteSink& sink) {
    if (payload.empty() || declares_more_than(payload, max_bytes)) return decompress_failure();
    Result<ZstdStreamDecoder> decoder = ZstdStreamDecoder::create(max_bytes);
    if (!decoder) return std::unexpected(decoder.error());
    try {
        if (Status fed = decoder->feed(payload, sink); !fed) return fed;
    } catch (const std::bad_alloc&) {
        return decompress_failure();  // a sink that collects in memory ran out
    }
    return decoder->finish();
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

}  // namespace marrowfell::download
