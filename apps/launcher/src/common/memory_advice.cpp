/*
 * Widens a block to whole pages and asks Linux to back them with huge pages; elsewhere the call
 * does nothing.
 */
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
    // madvise needs a start on a page boundary, so the start rounds down and the end up. With 4
    // KiB pages, 0x1000 bytes at 0x1234 become 0x1000 to 0x3000.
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

#else

void advise_huge_pages(void*, std::size_t) {}

#endif

}  // namespace marrowfell
