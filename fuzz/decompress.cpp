// Decompression of a payload, against libzstd's one-call API into memory as the
// plain reference. Input: three bytes of output limit (little-endian, so limits up
// to 16 MiB), one byte naming the piece at which the sink refuses (0: never), then
// the payload. Properties: the launcher's decoder succeeds exactly when the
// reference does and hands out the same bytes, in pieces of 1 byte to 1 MiB; a
// refusal of the sink comes back unchanged, after exactly that many pieces, which
// are the start of what the reference decodes. One difference is allowed: a payload
// with a frame that needs a window above 128 MiB may be refused where the reference
// decodes it (see `needs_large_window`). The same payload fed piece by piece to the
// stream decoder a download uses (pieces of 1 to 97 bytes, from the payload's length)
// gives the same outcome and bytes as the whole payload at once, with the same one
// allowance for a large window.
#include "download/decompress.hpp"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader, to read a frame's window
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "support/check.hpp"

namespace {

using marrowfell::fuzz::require;

constexpr std::size_t kMaxPiece = std::size_t{1} << 20;

// What libzstd decodes from `payload` in one call into a buffer of `limit` bytes:
// every frame in a row, nothing left over, nothing beyond the limit. The buffer
// starts small and grows while libzstd says it is too small, since a large one per
// run would cost the sanitizers more than the decoding. An empty payload is not a
// stream (the launcher's decoder documents that), though the call would accept it.
std::optional<std::string> reference(std::span<const std::uint8_t> payload, std::size_t limit) {
    if (payload.empty()) return std::nullopt;
    for (std::size_t capacity = std::min<std::size_t>(limit, 4096);; capacity *= 16) {
        capacity = std::min(capacity, limit);
        std::string out(capacity, '\0');
        const std::size_t size =
            ZSTD_decompress(out.data(), capacity, payload.data(), payload.size());
        if (!ZSTD_isError(size)) {
            out.resize(size);
            return out;
        }
        if (ZSTD_getErrorCode(size) != ZSTD_error_dstSize_tooSmall || capacity == limit) {
            return std::nullopt;
        }
    }
}

// True when a frame of `payload`, walked from the start up to the first one that
// cannot be walked, declares a window above libzstd's default bound for a stream
// decoder (1 << ZSTD_WINDOWLOG_LIMIT_DEFAULT, 128 MiB). A stream decoder keeps a
// frame's window in memory, so it refuses such a frame unless the frame happens to
// fit whole into the output at hand; one call into memory needs no window at all.
bool needs_large_window(std::span<const std::uint8_t> payload) {
    constexpr unsigned long long kWindowBound = 1ULL << ZSTD_WINDOWLOG_LIMIT_DEFAULT;
    std::size_t offset = 0;
    while (offset < payload.size()) {
        const std::uint8_t* frame = payload.data() + offset;
        const std::size_t remaining = payload.size() - offset;
        ZSTD_frameHeader header{};
        if (ZSTD_getFrameHeader(&header, frame, remaining) != 0) return false;
        if (header.frameType == ZSTD_frame && header.windowSize > kWindowBound) return true;
        const std::size_t length = ZSTD_findFrameCompressedSize(frame, remaining);
        if (ZSTD_isError(length)) return false;
        offset += length;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::size_t limit = data[0] | (data[1] << 8) | (data[2] << 16);
    const unsigned refusing_piece = data[3];
    const std::span<const std::uint8_t> payload(data + 4, size - 4);

    std::string out;
    unsigned pieces = 0;
    const marrowfell::Status decoded = marrowfell::download::decompress_zstd(
        payload, limit, [&](std::span<const std::uint8_t> piece) -> marrowfell::Status {
            require(!piece.empty() && piece.size() <= kMaxPiece, "pieces of 1 byte to 1 MiB");
            ++pieces;
            if (pieces == refusing_piece) return marrowfell::fail("sink refused");
            out.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            return {};
        });
    const std::optional<std::string> expected = reference(payload, limit);

    if (!decoded && decoded.error().message == "sink refused") {
        require(pieces == refusing_piece, "the sink's refusal stops the decoder at once");
        if (expected) require(expected->starts_with(out), "the pieces before it are right");
        return 0;
    }
    require(pieces < refusing_piece || refusing_piece == 0, "a refusal is never lost");
    const bool refused_for_its_window = !decoded && expected && needs_large_window(payload);
    require(decoded.has_value() == expected.has_value() || refused_for_its_window,
            "success exactly as the reference");
    if (decoded) {
        require(out == *expected, "the same bytes as the reference");
    } else {
        require(decoded.error().message == "Failed to decompress zstd data", "its failure text");
    }

    auto decoder = marrowfell::download::ZstdStreamDecoder::create(limit);
    require(decoder.has_value(), "a decoder can be made");
    const std::size_t piece_size = payload.size() % 97 + 1;
    std::string streamed;
    marrowfell::Status fed;
    for (std::size_t at = 0; fed && at < payload.size(); at += piece_size) {
        fed = decoder->feed(payload.subspan(at, std::min(piece_size, payload.size() - at)),
                            [&](std::span<const std::uint8_t> piece) -> marrowfell::Status {
                                streamed.append(reinterpret_cast<const char*>(piece.data()),
                                                piece.size());
                                return {};
                            });
    }
    const bool streamed_ok = fed && decoder->finish();
    const bool streamed_refused_window = !streamed_ok && decoded && needs_large_window(payload);
    require(streamed_ok == decoded.has_value() || streamed_refused_window || refused_for_its_window,
            "pieces decode exactly as the whole payload");
    if (streamed_ok && decoded) require(streamed == out, "the same bytes piece by piece");
    return 0;
}
