#include "common/byte_buffer.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <utility>

#include "common/block_memory.hpp"

namespace marrowfell {
namespace {

constexpr std::size_t kFirstCapacity = 64 * 1024;
// Up to this capacity the buffer doubles; past it, it grows by an eighth of its
// capacity but at least this much. Doubling would leave up to half the buffer
// reserved and unused; an eighth keeps growth amortised O(1) with few remaps.
// Reserved room costs nothing until written, so a payload held to a ceiling costs the
// ceiling plus less than a huge page.
constexpr std::size_t kStep = std::size_t{16} << 20;

std::size_t next_capacity(std::size_t capacity) {
    if (capacity < kFirstCapacity) return kFirstCapacity;
    if (capacity < kStep) return capacity * 2;
    return capacity + std::max(kStep, capacity / 8);
}

}  // namespace

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        release_block({data_, capacity_});
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

ByteBuffer::~ByteBuffer() {
    release_block({data_, capacity_});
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
    if (count <= capacity_) return;
    const Block grown = grow_block({data_, capacity_}, size_, count);
    if (grown.data == nullptr) throw std::bad_alloc();
    data_ = grown.data;
    capacity_ = grown.capacity;
}

void ByteBuffer::append(const void* bytes, std::size_t count) {
    if (count == 0) return;
    const auto* source = static_cast<const std::uint8_t*>(bytes);
    if (count > capacity_ - size_) {
        if (count > SIZE_MAX - size_) throw std::bad_alloc();
        // The source may be this buffer's own bytes, and growing can move the block:
        // keep the source as an offset across the move.
        const std::less<const std::uint8_t*> before;
        const bool own =
            data_ != nullptr && !before(source, data_) && before(source, data_ + size_);
        const std::size_t offset = own ? static_cast<std::size_t>(source - data_) : 0;
        reserve(std::max(next_capacity(capacity_), size_ + count));
        if (own) source = data_ + offset;
    }
    std::memcpy(data_ + size_, source, count);
    size_ += count;
}

void ByteBuffer::set_size(std::size_t count) {
    if (count > capacity_) throw std::length_error("ByteBuffer::set_size beyond capacity");
    size_ = count;
}

}  // namespace marrowfell
