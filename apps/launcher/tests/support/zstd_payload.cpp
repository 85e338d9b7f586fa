#include "support/zstd_payload.hpp"

#include <zstd.h>

#include <memory>
#include <stdexcept>

namespace marrowfell::testing {

std::string zstd_frame(std::string_view content, bool declare_size) {
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, declare_size ? 1 : 0);
    std::string out(ZSTD_compressBound(content.size()), '\0');
    const std::size_t size =
        ZSTD_compress2(context.get(), out.data(), out.size(), content.data(), content.size());
    if (ZSTD_isError(size)) throw std::runtime_error("zstd compression failed");
    out.resize(size);
    return out;
}

}  // namespace marrowfell::testing
