#include "common/byte_buffer.hpp"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <utility>

namespace marrowfell {

void ByteBuffer::FreeDeleter::operator()(std::uint8_t* p) const {
    std::free(p);
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
}

ByteBuffer ByteBuffer::copy_of(std::span<const std::uint8_t> bytes) {
    ByteBuffer buffer;
    buffer.append(bytes.data(), bytes.size());
    return buffer;
}

ByteBuffer ByteBuffer::copy_of(std::string_view text) {
    ByteBuffer buffer;
    buffer.append(text.data(), text.size());
    return buffer;
}

void ByteBuffer::reserve(std::size_t count) {
    if (count <= capacity_) return;
    void* grown = std::realloc(data_.get(), count);
    if (grown == nullptr) throw std::bad_alloc();
    (void)data_.release();
    data_.reset(static_cast<std::uint8_t*>(grown));
    capacity_ = count;
}

void ByteBuffer::append(const void* bytes, std::size_t count) {
    if (count == 0) return;
    const auto* source = static_cast<const std::uint8_t*>(bytes);
    if (size_ + count > capacity_) {
        // The source may be this buffer's own bytes, and growing can move the block:
        // keep the source as an offset across the realloc.
        const std::less<const std::uint8_t*> before;
        const bool own =
            data_ && !before(source, data_.get()) && before(source, data_.get() + size_);
        const std::size_t offset = own ? static_cast<std::size_t>(source - data_.get()) : 0;
        // Doubling keeps appends amortised O(1); the unused tail is virtual memory only.
        std::size_t wanted = capacity_ < 64 * 1024 ? 64 * 1024 : capacity_ * 2;
        if (wanted < size_ + count) wanted = size_ + count;
        reserve(wanted);
        if (own) source = data_.get() + offset;
    }
    std::memcpy(data_.get() + size_, source, count);
    size_ += count;
}

void ByteBuffer::set_size(std::size_t count) {
    if (count > capacity_) throw std::length_error("ByteBuffer::set_size beyond capacity");
    size_ = count;
}

}  // namespace marrowfell
