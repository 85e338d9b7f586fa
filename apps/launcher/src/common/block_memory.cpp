#include "common/block_memory.hpp"

#include <cstdlib>
#include <cstring>

#ifdef __linux__
#include <sys/mman.h>

#include "common/memory_advice.hpp"
#endif

namespace marrowfell {
namespace {

Block grow_on_heap(Block block, std::size_t wanted) {
    void* data = std::realloc(block.data, wanted);
    if (data == nullptr) return {};
    return {static_cast<std::uint8_t*>(data), wanted};
}

}  // namespace

#ifdef __linux__
namespace {

// The huge page size on x86-64 and on arm64 with 4 KiB pages. Blocks of at least
// this much are mapped, in whole multiples of it, so that every capacity tells its
// kind and the kernel can place each mapping on a huge page boundary; a smaller
// block would waste most of a huge page.
constexpr std::size_t kGranule = std::size_t{2} << 20;

bool is_mapped(std::size_t capacity) {
    return capacity >= kGranule;
}

std::size_t round_to_granule(std::size_t size) {
    return (size + kGranule - 1) & ~(kGranule - 1);
}

std::uint8_t* map(std::size_t length) {
    void* data =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) return nullptr;
    advise_huge_pages(data, length);
    return static_cast<std::uint8_t*>(data);
}

// A fresh block holding a copy of the first `used` bytes of `block`, which is freed.
Block move_to_new_mapping(Block block, std::size_t used, std::size_t length) {
    std::uint8_t* data = map(length);
    if (data == nullptr) return {};
    if (used > 0) std::memcpy(data, block.data, used);
    release_block(block);
    return {data, length};
}

}  // namespace

Block grow_block(Block block, std::size_t used, std::size_t wanted) {
    // Never shrinks: a mapped block must not reach the heap.
    if (wanted <= block.capacity) return block;
    if (!is_mapped(wanted)) return grow_on_heap(block, wanted);
    const std::size_t length = round_to_granule(wanted);
    if (length < wanted) return {};  // the rounding overflowed
    if (!is_mapped(block.capacity)) return move_to_new_mapping(block, used, length);

    void* data = ::mremap(block.data, block.capacity, length, MREMAP_MAYMOVE);
    // Remapping fails when something split the mapping (advice on part of it, say):
    // copying is slower but still correct. On success the mapping keeps its advice,
    // whether it grew in place or moved.
    if (data == MAP_FAILED) return move_to_new_mapping(block, used, length);
    return {static_cast<std::uint8_t*>(data), length};
}

void release_block(Block block) noexcept {
    if (block.data == nullptr) return;
    if (is_mapped(block.capacity)) {
        ::munmap(block.data, block.capacity);
    } else {
        std::free(block.data);
    }
}

#else

Block grow_block(Block block, std::size_t, std::size_t wanted) {
    return grow_on_heap(block, wanted);
}

void release_block(Block block) noexcept {
    std::free(block.data);
}

#endif

}  // namespace marrowfell
