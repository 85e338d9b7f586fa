// A growable byte buffer that owns one malloc'd block.
//
// Payloads of hundreds of MiB pass through it (transfer -> message -> item ->
// installation), so it is move-only and grows with realloc: glibc serves large
// blocks with mmap and grows them with mremap, which moves pages instead of
// copying bytes, so growth never holds the old and the new block at once.
// Capacity past size() is never touched and costs no resident memory.
// Not synchronised: one owner at a time, moved between threads by value.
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

    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }

    std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }
    std::string_view view() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }

    // Appends, growing geometrically. Throws std::bad_alloc when memory runs out.
    void append(const void* bytes, std::size_t count);
    // Makes room for at least `count` bytes in total without changing size().
    void reserve(std::size_t count);
    // Sets size() to `count` (<= capacity()) after the caller wrote the bytes itself.
    void set_size(std::size_t count);
    void clear() { size_ = 0; }

private:
    struct FreeDeleter {
        void operator()(std::uint8_t* p) const;
    };
    std::unique_ptr<std::uint8_t, FreeDeleter> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace marrowfell
