/*
 * Holds one heap block with a fill level and a capacity, and keeps size_ <= capacity_ throughout.
 * append copies bytes in and calls reserve when the free space is too small. A caller that writes
 * through data() itself must reserve first, write, and then call set_size.
 */
#include "common/byte_buffer.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <utility>

namespace marrowfell {
namespace {

constexpr std::size_t kFirstCapacity = 64 * 1024;

std::size_t next_capacity(std::size_t capacity) {
    return capacity < kFirstCapacity ? kFirstCapacity : capacity * 2;
}

}  // namespace

// The source's size and capacity go to zero along with its block, so it is a valid empty buffer
// that can be appended to again.
ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : block_(std::move(other.block_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        block_ = std::move(other.block_);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

ByteBuffer ByteBuffer::copy_of(std::span<const std::uint8_t> bytes) {
    ByteBuffer buffer;
    buffer.append(bytes.data(), bytes.size());
    return buffer;
}

ByteBuffer ByteBuffer::copy_of(std::string_view text) {
    return copy_of({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void ByteBuffer::reserve(std::size_t count) {
    // Never shrinks, and allocates exactly count; the doubling is append's. The new block is
    // obtained before any member changes, so a throwing allocation leaves the buffer intact.
    if (count <= capacity_) return;
    // Not zeroed: only the bytes below size() are ever read.
    auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(count);
    if (size_ > 0) std::memcpy(grown.get(), block_.get(), size_);
    block_ = std::move(grown);
    capacity_ = count;
}

void ByteBuffer::append(const void* bytes, std::size_t count) {
    if (count == 0) return;
    const auto* source = static_cast<const std::uint8_t*>(bytes);
    // Compared by subtraction because size_ + count could wrap around; the next line rules that
    // out before the sum is used.
    if (count > capacity_ - size_) {
        if (count > SIZE_MAX - size_) throw std::bad_alloc();
        // The source may be this buffer's own bytes, and growing can move the block:
        // keep the source as an offset across the move.
        const std::less<const std::uint8_t*> before;
        // std::less orders pointers into unrelated blocks consistently, which the built-in < does
        // not promise.
        const std::uint8_t* const start = block_.get();
        const bool own =
            start != nullptr && !before(source, start) && before(source, start + size_);
        const std::size_t offset = own ? static_cast<std::size_t>(source - start) : 0;
        // The larger need wins: a full 64 KiB buffer given 100 KiB more grows to 164 KiB, not 128.
        reserve(std::max(next_capacity(capacity_), size_ + count));
        if (own) source = block_.get() + offset;
    }
    std::memcpy(block_.get() + size_, source, count);
    size_ += count;
}

void ByteBuffer::set_size(std::size_t count) {
    if (count > capacity_) throw std::length_error("ByteBuffer::set_size beyond capacity");
    size_ = count;
}

}  // namespace marrowfell
