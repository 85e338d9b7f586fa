// A whole file mapped read-only into memory, for checks that need every byte at once
// (a legacy signature over a spooled build) without copying it into the heap: the
// pages are the page cache's. Move-only, one owner; any thread may read the bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "common/error.hpp"

namespace marrowfell::platform {

class MappedFile {
public:
    // Fails with the operating system's message. An empty file maps to no bytes.
    static Result<MappedFile> open(const std::filesystem::path& path);

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace marrowfell::platform
