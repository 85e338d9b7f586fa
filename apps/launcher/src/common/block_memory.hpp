// Memory behind growable byte blocks (ByteBuffer). Small blocks live on the C heap.
// Large ones are mapped from the kernel in whole huge pages, advised to use them, and
// grow by remapping: the kernel moves page tables, never bytes, so growing a payload
// of hundreds of MiB neither copies it nor holds it twice, and filling it takes one
// page fault per 2 MiB instead of one per 4 KiB. Where remapping does not exist the
// C heap serves every size.
// ByteBuffer is its one user and lives in common/, under every other folder, so the
// block memory sits beside it rather than in platform/ (which itself uses common/).
// A block has one owner; nothing here is shared, so any thread may call these.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marrowfell {

struct Block {
    std::uint8_t* data = nullptr;
    std::size_t capacity = 0;  // as returned by grow_block: it tells the two kinds apart
};

// A block of at least `wanted` bytes whose first `used` bytes are those of `block`,
// which is consumed (and returned as it is when it is already large enough). On
// failure returns an empty Block and `block` is left as it was.
Block grow_block(Block block, std::size_t used, std::size_t wanted);

// Gives the memory back. An empty Block is fine.
void release_block(Block block) noexcept;

}  // namespace marrowfell
