// Applying a published patch as the launcher applies it, against the zstd tool.
//
// Given an earlier build, the next one and the patch the release tool made between them,
// times (best of several runs each):
//   - the SHA-256 of the installed (earlier) build, read from its file: what the launcher
//     spends before an update to find the patch that fits;
//   - the launcher's pipeline over the patch's bytes (download::BuildPipeline with the
//     earlier build as its base: the patch counted and hashed, decoded against the mapped
//     earlier build into a staged file, the result's size and SHA-256 checked), the staged
//     file left unflushed as the tool leaves its output;
//   - `zstd -d --patch-from=EARLIER PATCH -o OUT -f` on the same files.
// Peak memory is that of a fresh child process (this program again) that applies the
// patch once, so that nothing of the parent's runs counts.
//
// Targets: time to apply at most 1.5 x the tool's; peak resident memory of the apply at
// most earlier + next + 64 MiB (the launcher's window comes on top of that, its own
// figure is bench/window_bench.sh's).
//
// Usage: bench_patch EARLIER NEXT PATCH [runs]   (bench/patch.sh fetches real releases)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "download/build_pipeline.hpp"
#include "download/patch_choice.hpp"
#include "platform/mapped_file.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using marrowfell::download::BuildPipeline;

constexpr double kTimeTarget = 1.5;
constexpr std::uint64_t kMemorySlack = std::uint64_t{64} << 20;
// Pieces as the network hands them to the pipeline.
constexpr std::size_t kPiece = 64 * 1024;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_patch: %s\n", what.c_str());
    std::exit(1);
}

marrowfell::download::Sha256Digest digest_of(const fs::path& file) {
    auto digest = marrowfell::download::sha256_of_file(file);
    if (!digest) die(digest.error().message);
    return *digest;
}

// One apply: the installed build at `installed`, the patch's bytes in pieces, the staged
// result checked. Returns the seconds it took.
double apply_once(const fs::path& installed, std::span<const std::uint8_t> patch,
                  const marrowfell::download::BuildExpectation& expected,
                  const marrowfell::download::ContentExpectation& content) {
    const marrowfell::download::PatchBase base{installed, content};
    const auto started = Clock::now();
    auto pipeline =
        BuildPipeline::create({installed, std::uint64_t{2} << 30}, expected, nullptr, &base);
    if (!pipeline) die(pipeline.error().message);
    for (std::size_t at = 0; at < patch.size(); at += kPiece) {
        if (auto taken = pipeline->take(patch.subspan(at, std::min(kPiece, patch.size() - at)));
            !taken)
            die(taken.error().message);
    }
    auto staged = pipeline->finish();
    if (!staged) die(staged.error().message);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // Dropped unrenamed: the staged file goes with it.
    return seconds;
}

struct Inputs {
    fs::path earlier, next, patch;
    marrowfell::download::BuildExpectation expected;
    marrowfell::download::ContentExpectation content;
};

Inputs read_inputs(char** argv) {
    Inputs in{argv[1], argv[2], argv[3], {}, {}};
    in.expected = {fs::file_size(in.patch), digest_of(in.patch)};
    in.content = {fs::file_size(in.next), digest_of(in.next)};
    return in;
}

// The installed build where the launcher keeps it: a copy in a folder of the run's own.
fs::path install_copy(const Inputs& in, const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path installed = folder / "client";
    fs::copy_file(in.earlier, installed, fs::copy_options::overwrite_existing);
    return installed;
}

double run_tool(const Inputs& in, const fs::path& out) {
    const std::string command = "zstd -q -d --patch-from='" + in.earlier.string() + "' '" +
                                in.patch.string() + "' -o '" + out.string() + "' -f";
    const auto started = Clock::now();
    if (std::system(command.c_str()) != 0) die("the zstd tool failed: " + command);
    return std::chrono::duration<double>(Clock::now() - started).count();
}

// Peak resident memory, in bytes, of this program run again to apply once.
std::uint64_t child_peak(char** argv) {
    std::vector<char*> args{argv[0], argv[1], argv[2], argv[3], const_cast<char*>("--once"),
                            nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, args.data(), environ) != 0)
        die("cannot start the child");
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        die("the child failed");
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

double mib(std::uint64_t bytes) {
    return static_cast<double>(bytes) / (1 << 20);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) die("usage: bench_patch EARLIER NEXT PATCH [runs]");
    const Inputs in = read_inputs(argv);
    const fs::path work = fs::temp_directory_path() / ("bench_patch." + std::to_string(getpid()));
    const fs::path installed = install_copy(in, work);
    auto mapped = marrowfell::platform::MappedFile::open(in.patch);
    if (!mapped) die(mapped.error().message);
    if (argc == 5 && std::string(argv[4]) == "--once") {
        apply_once(installed, mapped->bytes(), in.expected, in.content);
        fs::remove_all(work);
        return 0;
    }
    const int runs = argc == 5 ? std::max(1, std::atoi(argv[4])) : 5;

    double hash = 1e9, launcher = 1e9, tool = 1e9;
    for (int run = 0; run < runs; ++run) {
        const auto started = Clock::now();
        (void)digest_of(installed);
        hash = std::min(hash, std::chrono::duration<double>(Clock::now() - started).count());
        launcher =
            std::min(launcher, apply_once(installed, mapped->bytes(), in.expected, in.content));
        tool = std::min(tool, run_tool(in, work / "tool-output"));
    }
    const std::uint64_t peak = child_peak(argv);
    const std::uint64_t earlier_size = fs::file_size(in.earlier);
    const std::uint64_t limit = earlier_size + in.content.size + kMemorySlack;
    fs::remove_all(work);

    const double ratio = launcher / tool;
    std::printf("builds: earlier %.1f MiB, next %.1f MiB, patch %.2f MiB\n", mib(earlier_size),
                mib(in.content.size), mib(in.expected.size.value_or(0)));
    std::printf("hash of the installed build: %.1f ms (%.0f MB/s)\n", hash * 1e3,
                static_cast<double>(earlier_size) / hash / 1e6);
    std::printf(
        "apply: launcher %.1f ms, zstd -d --patch-from %.1f ms: %.2f x (target <= %.1f) %s\n",
        launcher * 1e3, tool * 1e3, ratio, kTimeTarget, ratio <= kTimeTarget ? "PASS" : "MISS");
    std::printf("peak memory of the apply: %.1f MiB (target <= %.1f: earlier + next + 64 MiB) %s\n",
                mib(peak), mib(limit), peak <= limit ? "PASS" : "MISS");
    return ratio <= kTimeTarget && peak <= limit ? 0 : 1;
}
