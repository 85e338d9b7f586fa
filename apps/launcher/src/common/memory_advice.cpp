#include "common/memory_advice.hpp"

#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace marrowfell {

#ifdef __linux__
namespace {

struct PageRange {
    void* begin;
    std::size_t size;
};

// The pages that hold the `size` bytes at `data`.
PageRange pages_of(void* data, std::size_t size) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size + page - 1) & ~(page - 1);
    return {reinterpret_cast<void*>(begin), end - begin};
}

}  // namespace

void advise_huge_pages(void* mapping, std::size_t size) {
    if (mapping == nullptr || size == 0) return;
    const PageRange pages = pages_of(mapping, size);
    ::madvise(pages.begin, pages.size, MADV_HUGEPAGE);
}

void expect_full_write(void* data, std::size_t size) {
    // Below a few huge pages the faults saved are not worth a system call.
    constexpr std::size_t kMinimum = std::size_t{8} << 20;
    if (data == nullptr || size < kMinimum) return;
#ifdef MADV_POPULATE_WRITE
    // Since Linux 5.14; older kernels answer EINVAL and the pages fault in as usual.
    const PageRange pages = pages_of(data, size);
    ::madvise(pages.begin, pages.size, MADV_POPULATE_WRITE);
#endif
}

#else

void advise_huge_pages(void*, std::size_t) {}
void expect_full_write(void*, std::size_t) {}

#endif

}  // namespace marrowfell
