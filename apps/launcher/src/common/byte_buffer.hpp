// A growable byte buffer that owns one block of memory.
//
// Payloads of hundreds of MiB pass through it (transfer -> message -> item ->
// installation), so it is move-only, and its large blocks come from platform block
// memory: huge pages, grown by remapping, so growth does not copy the payload or hold
// it twice. Appending past 16 MiB reserves in steps of an eighth of the capacity (at
// least 16 MiB); the room past size() is reserved, and costs no memory until written.
// Not synchronised: one owner at a time, moved between threads by value.
#pragma once

#include <cstddef>
#include <cstdint>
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
    ~ByteBuffer();

    static ByteBuffer copy_of(std::span<const std::uint8_t> bytes);
    static ByteBuffer copy_of(std::string_view text);

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }

    // Appends, growing as described above. Throws std::bad_alloc when memory runs out.
    void append(const void* bytes, std::size_t count);
    // Makes room for at least `count` bytes in total without changing size(). The room
    // is reserved, not mapped: pages past size() cost nothing until written.
    void reserve(std::size_t count);
    // Sets size() to `count` (<= capacity()) after the caller wrote the bytes itself.
    void set_size(std::size_t count);
    void clear() { size_ = 0; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // exactly as the block memory returned it
};

}  // namespace marrowfell
