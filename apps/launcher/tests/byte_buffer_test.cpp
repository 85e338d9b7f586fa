/*
 * Exercises a growable byte buffer that owns one block, through appends, appends of its own bytes,
 * reserve, set_size and moves. Two helpers feed the growth tests: one makes bytes whose values
 * depend on their position, the other appends them in uneven pieces so that growth falls at varied
 * offsets. Comparing the buffer with the source then exposes a lost, shifted or repeated stretch.
 */
#include "common/byte_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace marrowfell {
namespace {

std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    // The quotient breaks the 256-byte period that i * 131 alone would have: byte 0 is 0 but byte
    // 256 is 1, so a stretch misplaced by 256 bytes still shows.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + i / 251);
    return bytes;
}

// `bytes` appended in chunks of uneven sizes up to `largest_chunk`.
ByteBuffer appended_in_chunks(const std::vector<std::uint8_t>& bytes, std::size_t largest_chunk) {
    ByteBuffer buffer;
    std::size_t offset = 0;
    // Adding 1 after the remainder keeps the chunk between 1 and largest_chunk, so the loop moves
    // forward. The sizes start 1, 4, 13, 40, 121.
    for (std::size_t chunk = 1; offset < bytes.size(); chunk = chunk * 3 % largest_chunk + 1) {
        const std::size_t count = std::min(chunk, bytes.size() - offset);
        buffer.append(bytes.data() + offset, count);
        offset += count;
    }
    return buffer;
}

TEST(ByteBuffer, AppendsAcrossGrowthKeepEveryByte) {
    const std::vector<std::uint8_t> expected = pattern(300'001);
    const ByteBuffer buffer = appended_in_chunks(expected, 70'001);
    ASSERT_EQ(buffer.size(), expected.size());
    EXPECT_GE(buffer.capacity(), buffer.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.data()));
}

TEST(ByteBuffer, AppendingItsOwnBytesSurvivesGrowth) {
    ByteBuffer buffer = ByteBuffer::copy_of(std::string_view("abc"));
    // Allocated right behind the buffer's block so that growth has to move it.
    const std::vector<std::uint8_t> blocker(4096, 1);
    // The size runs 3, 6, 12 and so on to 393,216. It stays a multiple of 3, so a doubled copy
    // starts at 'a' again and the i % 3 check holds.
    while (buffer.size() < 200'000) {
        const std::size_t before = buffer.size();
        buffer.append(buffer.data(), before);  // doubles, so every other call grows
        ASSERT_EQ(buffer.size(), 2 * before);
    }
    for (std::size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer.data()[i], "abc"[i % 3]) << i;
}

// Tens of MiB, grown many times over.
TEST(ByteBuffer, LargePayloadsKeepEveryByteThroughGrowth) {
    const std::vector<std::uint8_t> expected = pattern(70 << 20);
    ByteBuffer buffer = appended_in_chunks(expected, 3'000'017);
    ASSERT_EQ(buffer.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.data()));

    // Its own bytes, appended while the block has to grow (and may move).
    const std::size_t before = buffer.size();
    // Starting at offset 5 also catches a growth that keeps the block's start but loses the
    // source's place within it.
    buffer.append(buffer.data() + 5, before - 5);
    ASSERT_EQ(buffer.size(), 2 * before - 5);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.data()));
    EXPECT_TRUE(std::equal(expected.begin() + 5, expected.end(), buffer.data() + before));
}

TEST(ByteBuffer, ReserveKeepsTheBytesAndSetSizeStaysWithinCapacity) {
    ByteBuffer buffer = ByteBuffer::copy_of(std::string_view("head"));
    buffer.reserve(5 << 20);
    EXPECT_GE(buffer.capacity(), 5u << 20);
    EXPECT_EQ(buffer.view(), "head");
    // Past the size of 4 but inside the reserved room; the byte joins the view only once
    // set_size(5) counts it.
    buffer.data()[4] = '!';
    buffer.set_size(5);
    EXPECT_EQ(buffer.view(), "head!");
    EXPECT_THROW(buffer.set_size(buffer.capacity() + 1), std::length_error);
    EXPECT_EQ(buffer.view(), "head!");
}

TEST(ByteBuffer, MovesLeaveTheSourceEmptyAndUsable) {
    ByteBuffer source = ByteBuffer::copy_of(std::string_view("payload"));
    const std::uint8_t* const block = source.data();

    ByteBuffer moved(std::move(source));
    EXPECT_EQ(moved.view(), "payload");
    EXPECT_EQ(moved.data(), block);  // the block itself moved, no copy
    EXPECT_TRUE(source.empty());
    EXPECT_EQ(source.capacity(), 0u);
    EXPECT_EQ(source.data(), nullptr);

    ByteBuffer target = ByteBuffer::copy_of(std::string_view("old"));
    target = std::move(moved);
    EXPECT_EQ(target.view(), "payload");
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(moved.capacity(), 0u);

    // With no block left after the move, this append has to allocate afresh.
    source.append("again", 5);
    EXPECT_EQ(source.view(), "again");
}

}  // namespace
}  // namespace marrowfell
