// Hints to the kernel about large blocks of memory. Advice only: nothing here changes
// what a program computes, and every failure is ignored. Any thread.
#pragma once

#include <cstddef>

namespace marrowfell {

// The whole of one anonymous mapping, `size` bytes at `mapping`, is to be backed by
// huge pages: filling it then takes one page fault per 2 MiB instead of one per
// 4 KiB. On virtual machines, where a page fault costs a trip to the host, that is
// most of the cost of holding a payload: bench_transfer's warm fill costs many times
// as much with huge pages refused to the process (prctl PR_SET_THP_DISABLE, set by a
// wrapper that then runs `bench_transfer --fill`). Always the whole mapping: advice on
// part of it would split it in the kernel, and a split mapping can no longer grow by
// remapping. Block memory (block_memory.hpp) applies this itself.
void advise_huge_pages(void* mapping, std::size_t size);

}  // namespace marrowfell
