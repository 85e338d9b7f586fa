// Commit benchmark: what flushing the folder after each rename costs.
//
// In a folder on the file system of the system's temporary directory (or the folder
// given), stages a 4 KiB file and moves it into place 200 times in each of two ways:
// StagedFile::commit (the rename, then fsync of the folder: what the launcher does) and
// the rename alone. The staging (write and fsync of the file) is the same in both and
// is not timed. Prints the median of each per commit and the difference: the price of
// a rename that survives a power loss. Not part of the test command.
//
// Usage: bench_commit [FOLDER]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/staged_file.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int kCommits = 200;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const fs::path folder = base / ("marrowfell-bench-commit-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path target = folder / "launcher_config.json";
    const std::vector<std::uint8_t> bytes(4096, 'x');
    std::vector<double> flushed, bare;
    for (int i = 0; i < kCommits; ++i) {
        for (const bool flush : {true, false}) {
            auto staged = marrowfell::platform::StagedFile::write(
                target, bytes, fs::perms::owner_read | fs::perms::owner_write);
            if (!staged) {
                std::fprintf(stderr, "cannot stage: %s\n", staged.error().message.c_str());
                return 1;
            }
            const auto start = std::chrono::steady_clock::now();
            const bool ok = flush ? staged->commit().has_value()
                                  : ::rename(staged->temp_path().c_str(), target.c_str()) == 0;
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            if (!ok) return 1;
            (flush ? flushed : bare).push_back(ms);
        }
    }
    fs::remove_all(folder);
    const double with_flush = median(flushed), without = median(bare);
    std::printf(
        "commit with the folder flushed: %.3f ms, rename alone: %.3f ms (median of %d); "
        "the flush costs %.3f ms per file installed\n",
        with_flush, without, kCommits, with_flush - without);
    return 0;
}
