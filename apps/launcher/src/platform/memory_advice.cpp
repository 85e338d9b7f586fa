#include "platform/memory_advice.hpp"

#include <cstdint>
#include <system_error>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace marrowfell::platform {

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

namespace {

// Mapped per call, from the end backwards, so that the helper's pages and the
// writer's meet in the middle rather than interleave.
constexpr std::size_t kPrefaultStep = std::size_t{8} << 20;

void map_backwards(unsigned char* begin, unsigned char* end) {
#ifdef MADV_POPULATE_WRITE
    while (end > begin) {
        unsigned char* step_begin =
            static_cast<std::size_t>(end - begin) > kPrefaultStep ? end - kPrefaultStep : begin;
        const PageRange pages = pages_of(step_begin, static_cast<std::size_t>(end - step_begin));
        // Since Linux 5.14; on older kernels the first call fails and the writer
        // maps the pages itself.
        if (::madvise(pages.begin, pages.size, MADV_POPULATE_WRITE) != 0) return;
        end = step_begin;
    }
#else
    (void)begin;
    (void)end;
#endif
}

}  // namespace

PrefaultSecondHalf::PrefaultSecondHalf(void* data, std::size_t size) {
    // Below a few steps the thread costs more than it saves.
    if (data == nullptr || size < 4 * kPrefaultStep) return;
    auto* const first = static_cast<unsigned char*>(data);
    // The middle rounded up to a whole page, so that no page is shared with the writer's half.
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    unsigned char* middle =
        static_cast<unsigned char*>(pages_of(first + size / 2, page).begin) + page;
    try {
        helper_ = std::thread(map_backwards, middle, first + size);
    } catch (const std::system_error&) {
        // No thread to spare: the writer maps every page itself, as without the advice.
    }
}

PrefaultSecondHalf::~PrefaultSecondHalf() {
    if (helper_.joinable()) helper_.join();
}

#else

void advise_huge_pages(void*, std::size_t) {}
void expect_full_write(void*, std::size_t) {}

PrefaultSecondHalf::PrefaultSecondHalf(void*, std::size_t) {}
PrefaultSecondHalf::~PrefaultSecondHalf() = default;

#endif

}  // namespace marrowfell::platform
