// A growable byte buffer that owns one block of heap memory: the manifest's body, and
// whole payloads decoded in memory by the tools and tests (builds themselves stream to
// disk and never pass through one). Move-only, so that a body is never copied by
// accident; growth doubles the block. Not synchronised: one owner at a time, moved
// between threads by value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace marrowfell {

class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ~ByteBuffer() = default;

    static ByteBuffer copy_of(std::span<const std::uint8_t> bytes);
    static ByteBuffer copy_of(std::string_view text);

    std::uint8_t* data() { return block_.get(); }
    const std::uint8_t* data() const { return block_.get(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }

    std::span<const std::uint8_t> bytes() const { return {block_.get(), size_}; }
    std::string_view view() const { return {reinterpret_cast<const char*>(block_.get()), size_}; }

    // Appends, growing as described above. Throws std::bad_alloc when memory runs out.
    void append(const void* bytes, std::size_t count);
    // Makes room for at least `count` bytes in total without changing size().
    void reserve(std::size_t count);
    // Sets size() to `count` (<= capacity()) after the caller wrote the bytes itself.
    void set_size(std::size_t count);
    void clear() { size_ = 0; }

private:
    std::unique_ptr<std::uint8_t[]> block_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace marrowfell
