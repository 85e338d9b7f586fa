// Decoding of a patch against an earlier build, as an update by patch does, against
// libzstd's one-call API with the same prefix as the plain reference. Input: three bytes
// of declared content size (little-endian, so up to 16 MiB; the decoder's output limit),
// two bytes of prefix length P, P bytes of earlier build, then the patch. Properties: for
// a patch of exactly one frame, the stream decoder fed in pieces (1 to 97 bytes, from the
// patch's length) succeeds exactly when the reference does and hands out the same bytes,
// never more than the declared size; one difference is allowed: a frame whose window
// passes the patch window the launcher allows for these sizes (patch_window_log) may be
// refused where the reference decodes it. Other patches must only fail cleanly.
#include "download/decompress.hpp"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader, to read a frame's window
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "support/check.hpp"

namespace {

using marrowfell::fuzz::require;

struct DCtxDeleter {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// What libzstd decodes from the one frame `patch` with `prefix`, into at most `limit` bytes.
std::optional<std::string> reference(std::span<const std::uint8_t> prefix,
                                     std::span<const std::uint8_t> patch, std::size_t limit) {
    const std::unique_ptr<ZSTD_DCtx, DCtxDeleter> context(ZSTD_createDCtx());
    require(context != nullptr, "a reference context");
    ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, ZSTD_WINDOWLOG_MAX);
    if (ZSTD_isError(ZSTD_DCtx_refPrefix(context.get(), prefix.data(), prefix.size())))
        return std::nullopt;
    std::string out(limit, '\0');
    const std::size_t size =
        ZSTD_decompressDCtx(context.get(), out.data(), limit, patch.data(), patch.size());
    if (ZSTD_isError(size)) return std::nullopt;
    out.resize(size);
    return out;
}

bool one_frame(std::span<const std::uint8_t> patch) {
    const std::size_t length = ZSTD_findFrameCompressedSize(patch.data(), patch.size());
    return !ZSTD_isError(length) && length == patch.size();
}

std::uint64_t window_of(std::span<const std::uint8_t> patch) {
    ZSTD_frameHeader header{};
    if (ZSTD_getFrameHeader(&header, patch.data(), patch.size()) != 0) return 0;
    return header.windowSize;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const std::size_t limit = data[0] | (data[1] << 8) | (data[2] << 16);
    const std::size_t prefix_length = std::min<std::size_t>(data[3] | (data[4] << 8), size - 5);
    const std::span<const std::uint8_t> prefix(data + 5, prefix_length);
    const std::span<const std::uint8_t> patch(data + 5 + prefix_length, size - 5 - prefix_length);

    const marrowfell::download::DecoderPrefix base{prefix, limit};
    auto decoder = marrowfell::download::ZstdStreamDecoder::create(limit, &base);
    require(decoder.has_value(), "a decoder can be made");
    const std::size_t piece_size = patch.size() % 97 + 1;
    std::string out;
    marrowfell::Status fed;
    for (std::size_t at = 0; fed && at < patch.size(); at += piece_size) {
        fed =
            decoder->feed(patch.subspan(at, std::min(piece_size, patch.size() - at)),
                          [&](std::span<const std::uint8_t> piece) -> marrowfell::Status {
                              out.append(reinterpret_cast<const char*>(piece.data()), piece.size());
                              return {};
                          });
    }
    const bool decoded = fed && decoder->finish();
    require(out.size() <= limit, "never more than the declared size");
    if (!fed) require(fed.error().message == "Failed to decompress zstd data", "its failure text");
    if (!one_frame(patch)) return 0;

    const std::optional<std::string> expected = reference(prefix, patch, limit);
    const std::uint64_t allowed = std::uint64_t{1}
                                  << marrowfell::download::patch_window_log(prefix.size(), limit);
    const bool refused_for_its_window = !decoded && expected && window_of(patch) > allowed;
    require(decoded == expected.has_value() || refused_for_its_window,
            "success exactly as the reference");
    if (decoded) require(out == *expected, "the same bytes as the reference");
    return 0;
}
