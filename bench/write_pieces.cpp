// Writing a whole client into the page cache: one write() of all of it against the
// same bytes in pieces of at most 1 MiB, the piece size StagedFile uses (its
// kMaxWrite). Each run writes a fresh file in the work folder, unflushed (the flush
// that follows in the launcher costs the same either way); best of several runs each,
// alternating. Prints each round, the best times and their ratio.
//
// Usage: bench_write_pieces [work-folder [MiB]]   (default: the system's temporary
// folder, 256 MiB)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "common/byte_buffer.hpp"
#include "platform/unique_fd.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::size_t kPiece = std::size_t{1} << 20;
constexpr int kRounds = 5;

// Writes `bytes` to a new file at `path` in calls of at most `piece` bytes; the
// seconds it took, or a negative number when a write failed.
double timed_write(const fs::path& path, std::span<const std::uint8_t> bytes, std::size_t piece) {
    fs::remove(path);
    const marrowfell::platform::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return -1;
    const Clock::time_point start = Clock::now();
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd.get(), bytes.data() + at, std::min(piece, bytes.size() - at));
        if (n <= 0) return -1;
        at += static_cast<std::size_t>(n);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    fs::remove(path);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const std::size_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 256;
    // A whole client held in one block of memory.
    marrowfell::ByteBuffer buffer;
    std::uint8_t chunk[4096];
    for (std::size_t i = 0; i < mib * kPiece; i += sizeof chunk) {
        for (std::size_t j = 0; j < sizeof chunk; ++j) {
            chunk[j] = static_cast<std::uint8_t>((i + j) * 2654435761u >> 13);
        }
        buffer.append(chunk, sizeof chunk);
    }
    const std::span<const std::uint8_t> bytes = buffer.bytes();
    const fs::path path = folder / ("bench-write-pieces-" + std::to_string(::getpid()));

    double whole = 1e9;
    double pieces = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        // Each goes first every other round: the first write of a run also pays for
        // the page cache's growth.
        double w = 0;
        double p = 0;
        if (round % 2 == 0) {
            w = timed_write(path, bytes, bytes.size());
            p = timed_write(path, bytes, kPiece);
        } else {
            p = timed_write(path, bytes, kPiece);
            w = timed_write(path, bytes, bytes.size());
        }
        if (w < 0 || p < 0) {
            std::perror("write");
            return 1;
        }
        std::printf("  round %d: one write() %.3f s, pieces %.3f s\n", round + 1, w, p);
        whole = std::min(whole, w);
        pieces = std::min(pieces, p);
    }
    std::printf("%zu MiB into the page cache, best of %d:\n", mib, kRounds);
    std::printf("  one write()        %.3f s\n", whole);
    std::printf("  1 MiB pieces       %.3f s\n", pieces);
    std::printf("  one write / pieces %.1f\n", whole / pieces);
    return 0;
}
