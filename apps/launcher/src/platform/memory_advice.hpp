// Hints to the kernel about large buffers. Advice only: nothing here changes what
// a program computes, and every failure is ignored. Any thread.
#pragma once

#include <cstddef>

namespace marrowfell::platform {

// The `size` bytes at `data`, just reserved, are about to be written whole, front to
// back. For a block of hundreds of MiB this asks for huge pages and maps the block
// up front, instead of taking one page fault per 4 KiB while it is written: page
// faults are most of the cost of filling fresh memory (and very dear on virtual
// machines whose host backs guest memory lazily). No effect on small blocks or on
// systems without such hints.
void expect_full_write(void* data, std::size_t size);

}  // namespace marrowfell::platform
