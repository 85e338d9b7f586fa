// Hints to the kernel about large blocks of memory. Advice only: nothing here changes
// what a program computes, and every failure is ignored. Any thread.
#pragma once

#include <cstddef>

namespace marrowfell {

// The whole of one anonymous mapping, `size` bytes at `mapping`, is to be backed by
// huge pages: filling it then takes one page fault per 2 MiB instead of one per
// 4 KiB, and page faults are most of the cost of filling fresh memory (very dear on
// virtual machines whose host backs guest memory lazily). Always the whole mapping:
// advice on part of it would split it in the kernel, and a split mapping can no
// longer grow by remapping. Block memory (block_memory.hpp) applies this itself.
void advise_huge_pages(void* mapping, std::size_t size);

// The `size` bytes at `data`, just reserved, are about to be written whole, front to
// back: maps them all in one call instead of one fault at a time. Only for memory
// that will be written: every page becomes resident at once. No effect on blocks of
// less than a few MiB or on systems without such hints.
void expect_full_write(void* data, std::size_t size);

}  // namespace marrowfell
