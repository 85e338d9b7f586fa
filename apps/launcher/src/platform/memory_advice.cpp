#include "platform/memory_advice.hpp"

#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace marrowfell::platform {

#ifdef __linux__
void expect_full_write(void* data, std::size_t size) {
    // Below a few huge pages the faults saved are not worth two system calls.
    constexpr std::uintptr_t huge_page = 2u << 20;
    if (data == nullptr || size < 4 * huge_page) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t end = begin + size;

    // Only the huge pages wholly inside the block, so that no neighbouring memory
    // changes its kind.
    const std::uintptr_t huge_begin = (begin + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t huge_end = end & ~(huge_page - 1);
    if (huge_end > huge_begin)
        ::madvise(reinterpret_cast<void*>(huge_begin), huge_end - huge_begin, MADV_HUGEPAGE);

#ifdef MADV_POPULATE_WRITE
    // Since Linux 5.14; older kernels answer EINVAL and the pages fault in as usual.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t page_begin = begin & ~(page - 1);
    const std::uintptr_t page_end = (end + page - 1) & ~(page - 1);
    ::madvise(reinterpret_cast<void*>(page_begin), page_end - page_begin, MADV_POPULATE_WRITE);
#endif
}
#else
void expect_full_write(void*, std::size_t) {}
#endif

}  // namespace marrowfell::platform
