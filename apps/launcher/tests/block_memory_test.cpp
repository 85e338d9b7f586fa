#include "common/block_memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace marrowfell {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::uint8_t byte_at(std::size_t i) {
    return static_cast<std::uint8_t>(i * 131 + i / 4093);
}

void fill(Block block, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) block.data[i] = byte_at(i);
}

// The index of the first byte below `size` that is not byte_at(i), or `size`.
std::size_t first_wrong_byte(Block block, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (block.data[i] != byte_at(i)) return i;
    }
    return size;
}

// Owns the block under test, so that a failed assertion still gives it back.
struct OwnedBlock {
    Block block;
    ~OwnedBlock() { release_block(block); }
};

// Each step grows the block and fills the new room: small to small, small to large
// (a copy), large to large (a remap, in place or moved), odd sizes rounded up.
TEST(BlockMemory, GrowthKeepsTheBytesAcrossEveryKindOfBlock) {
    OwnedBlock owned;
    std::size_t used = 0;
    for (const std::size_t wanted : {std::size_t{1}, std::size_t{100'000}, 2 * kMiB - 1, 2 * kMiB,
                                     3 * kMiB + 5, 40 * kMiB, 41 * kMiB}) {
        const Block grown = grow_block(owned.block, used, wanted);
        ASSERT_NE(grown.data, nullptr) << wanted;
        owned.block = grown;
        ASSERT_GE(owned.block.capacity, wanted);
        ASSERT_EQ(first_wrong_byte(owned.block, used), used) << "after growing to " << wanted;
        fill(owned.block, used, wanted);
        used = wanted;
    }
    EXPECT_EQ(first_wrong_byte(owned.block, used), used);
}

TEST(BlockMemory, ImpossibleGrowthFailsAndLeavesTheBlockAsItWas) {
    for (const std::size_t size : {std::size_t{4096}, 4 * kMiB}) {
        OwnedBlock owned{grow_block({}, 0, size)};
        ASSERT_NE(owned.block.data, nullptr);
        fill(owned.block, 0, size);
        for (const std::size_t wanted : {SIZE_MAX, SIZE_MAX / 2}) {
            const Block failed = grow_block(owned.block, size, wanted);
            EXPECT_EQ(failed.data, nullptr) << size << " to " << wanted;
            EXPECT_EQ(failed.capacity, 0u);
        }
        EXPECT_EQ(first_wrong_byte(owned.block, size), size);
    }
}

#ifdef __linux__
// Advice on part of a mapping splits it in the kernel, and a split mapping cannot be
// remapped whole: growth must still succeed, by copying.
TEST(BlockMemory, GrowthSurvivesAMappingSplitByOtherAdvice) {
    OwnedBlock owned{grow_block({}, 0, 8 * kMiB)};
    ASSERT_NE(owned.block.data, nullptr);
    fill(owned.block, 0, 8 * kMiB);
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    ASSERT_EQ(::madvise(owned.block.data + 4 * kMiB, page, MADV_NOHUGEPAGE), 0);

    const Block grown = grow_block(owned.block, 8 * kMiB, 64 * kMiB);
    ASSERT_NE(grown.data, nullptr);
    owned.block = grown;
    EXPECT_GE(owned.block.capacity, 64 * kMiB);
    EXPECT_EQ(first_wrong_byte(owned.block, 8 * kMiB), 8 * kMiB);
    fill(owned.block, 8 * kMiB, 64 * kMiB);  // the new room is writable
}
#endif

}  // namespace
}  // namespace marrowfell
