/*
 * Builds Zstandard data for tests, either by compressing real content through a libzstd context or
 * by writing the bytes of a frame directly. The two compressing functions share one pattern: set
 * parameters on a fresh context, compress into a worst-case buffer, check the returned size, then
 * cut the buffer to it. The hand-written frame needs no compressor, so its cost follows the number
 * of blocks, not the decoded size.
 */
#include "support/zstd_payload.hpp"

#include <zstd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace marrowfell::testing {

std::string zstd_frame(std::string_view content, bool declare_size) {
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    // ZSTD_compress2 sees the whole input and so knows its size; the flag has to be cleared for
    // the header to leave it out.
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, declare_size ? 1 : 0);
    std::string out(ZSTD_compressBound(content.size()), '\0');
    const std::size_t size =
        ZSTD_compress2(context.get(), out.data(), out.size(), content.data(), content.size());
    if (ZSTD_isError(size)) throw std::runtime_error("zstd compression failed");
    out.resize(size);
    return out;
}

std::string zstd_patch(std::string_view earlier, std::string_view later) {
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    ZSTD_CCtx* const cctx = context.get();
    const std::size_t larger = std::max(earlier.size(), later.size());
    // Smallest power of two that covers the larger input, starting at 1 KiB: 1500 bytes give 11, a
    // window of 2048.
    int window_log = 10;
    while ((std::size_t{1} << window_log) < larger) ++window_log;
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 19);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, window_log);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
    // The prefix is referenced, not copied, and serves the next compression alone, so `earlier`
    // must stay alive until ZSTD_compress2 returns.
    if (ZSTD_isError(ZSTD_CCtx_refPrefix(cctx, earlier.data(), earlier.size())))
        throw std::runtime_error("zstd prefix refused");
    std::string out(ZSTD_compressBound(later.size()), '\0');
    const std::size_t size =
        ZSTD_compress2(cctx, out.data(), out.size(), later.data(), later.size());
    if (ZSTD_isError(size)) throw std::runtime_error("zstd patch failed");
    out.resize(size);
    return out;
}

std::string zstd_bomb(std::uint64_t decoded_bytes, bool declare_size) {
    constexpr std::uint32_t kBlock = 128 * 1024;
    std::string frame = {'\x28', '\xB5', '\x2F', '\xFD'};  // magic number
    // Frame header descriptor: an 8-byte content size, or none; then the window
    // descriptor for a 128 KiB window (exponent 7, no mantissa).
    frame.push_back(declare_size ? '\xC0' : '\x00');
    frame.push_back('\x38');
    if (declare_size) {
        for (int i = 0; i < 8; ++i)
            frame.push_back(static_cast<char>((decoded_bytes >> (8 * i)) & 0xFF));
    }
    std::uint64_t left = decoded_bytes;
    // Runs once even for zero bytes, since a frame needs a block with the last-block bit set.
    do {
        const std::uint32_t size =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kBlock));
        left -= size;
        // Block header, little-endian: last-block bit, type 1 (run length), size.
        const std::uint32_t header = (left == 0 ? 1u : 0u) | (1u << 1) | (size << 3);
        // A full last block gives 131072 << 3 | 2 | 1 = 0x100003, stored as 03 00 10.
        for (int i = 0; i < 3; ++i) frame.push_back(static_cast<char>((header >> (8 * i)) & 0xFF));
        frame.push_back('\0');  // the repeated byte
    } while (left > 0);
    return frame;
}

}  // namespace marrowfell::testing
