// Decompression of a whole launcher payload against the zstd tool, in one run.
//
// Builds 256 MiB of executable-like data (instruction-like byte runs, string
// tables, incompressible constants, padding), compresses it with `zstd -19 -T0`
// (content size in the header, as for a file), then times decompress_zstd on the
// payload in memory, its output handed piece by piece to a sink that drops it (the
// installer's sink writes it to a file), against `zstd -d -c payload > /dev/null`
// on the same file, best of several runs each. Peak memory is measured in a fresh
// child process of this program, so that the generator's buffers do not count.
//
// Targets: at least 0.95 times the tool's speed; peak resident memory of the
// decompression at most compressed + decompressed + 16 MiB (the build is no longer
// held whole, so the figure printed is far below that).
//
// Usage: bench_decompress [work-folder]   (default: the system's temporary folder)
#include "download/decompress.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "common/byte_buffer.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kDataSize = 256u << 20;
constexpr int kRuns = 5;
constexpr double kSpeedTarget = 0.95;
constexpr std::size_t kMemorySlack = 16u << 20;

struct SplitMix {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
};

constexpr std::uint64_t kFnvBasis = 0xCBF29CE484222325ULL;
// The launcher's default ceiling on a decoded build.
constexpr std::uint64_t kCeiling = std::uint64_t{2} << 30;

std::uint64_t fnv1a(const std::uint8_t* data, std::size_t size, std::uint64_t hash = kFnvBasis) {
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001B3ULL;
    return hash;
}

// Sections shaped like a large executable: mostly code, built from a pool of
// recurring instruction sequences (prologues, calls, moves) with fresh immediates
// and addresses, then string tables, constant data and padding. It compresses at
// level 19 about as well as real builds do (between 2 and 3 times).
std::vector<std::uint8_t> make_executable_like_data() {
    std::vector<std::uint8_t> data;
    data.reserve(kDataSize);
    SplitMix random{42};
    std::vector<std::vector<std::uint8_t>> sequences(4096);
    for (auto& sequence : sequences) {
        sequence.resize(6 + random.next() % 30);
        for (auto& byte : sequence) byte = static_cast<std::uint8_t>(random.next() % 64 + 0x40);
    }
    static const char* const words[] = {"marrowfell", "voice", "video",  "channel", "session",
                                        "codec",      "frame", "packet", "stream",  "buffer",
                                        "error",      "init",  "config", "render",  "audio"};
    while (data.size() < kDataSize) {
        const std::uint64_t kind = random.next() % 100;
        const std::size_t length = 4096 + random.next() % 65536;
        for (std::size_t i = 0; i < length && data.size() < kDataSize;) {
            const std::uint64_t r = random.next();
            if (kind < 70) {  // code: a known sequence, then a 4-byte immediate or address
                // Skewed choice: a few sequences are very common, as in compiled code.
                const auto& sequence = sequences[(r & 0xFFF) >> ((r >> 12) % 8)];
                data.insert(data.end(), sequence.begin(), sequence.end());
                for (int k = 0; k < 4; ++k)
                    data.push_back(static_cast<std::uint8_t>(r >> (24 + 8 * k)));
                i += sequence.size() + 4;
            } else if (kind < 85) {  // strings
                const char* word = words[r % std::size(words)];
                data.insert(data.end(), word, word + std::strlen(word));
                data.push_back((r >> 8) % 3 == 0 ? '\0' : '_');
                i += std::strlen(word) + 1;
            } else if (kind < 93) {  // constants
                for (int k = 0; k < 8; ++k) data.push_back(static_cast<std::uint8_t>(r >> (8 * k)));
                i += 8;
            } else {  // padding
                data.push_back(0);
                i += 1;
            }
        }
    }
    data.resize(kDataSize);
    return data;
}

int run(const std::vector<std::string>& args, const char* stdout_path) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdout_path)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path,
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string run_capture(const std::vector<std::string>& args, const fs::path& out) {
    if (run(args, out.c_str()) != 0) return "";
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

marrowfell::ByteBuffer read_whole(const fs::path& path) {
    marrowfell::ByteBuffer buffer;
    buffer.reserve(fs::file_size(path));
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(buffer.data()),
            static_cast<std::streamsize>(buffer.capacity()));
    buffer.set_size(static_cast<std::size_t>(in.gcount()));
    return buffer;
}

std::uint64_t status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field)));
    return 0;
}

// Child mode: read the payload, decompress it once, report resident memory.
int measure_peak(const fs::path& payload_path) {
    const std::uint64_t baseline_kib = status_kib("VmRSS:");
    auto payload = read_whole(payload_path);
    std::uint64_t hash = kFnvBasis;
    std::size_t size = 0;
    const auto decoded = marrowfell::download::decompress_zstd(
        payload.bytes(), kCeiling, [&](std::span<const std::uint8_t> piece) -> marrowfell::Status {
            hash = fnv1a(piece.data(), piece.size(), hash);
            size += piece.size();
            return {};
        });
    if (!decoded) return 1;
    std::printf("%" PRIu64 " %" PRIu64 " %" PRIu64 " %zu\n", baseline_kib, status_kib("VmHWM:"),
                hash, size);
    return 0;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--measure-peak") return measure_peak(argv[2]);

    const fs::path work =
        (argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) / "marrowfell-bench-decompress";
    fs::create_directories(work);
    const fs::path payload_path = work / "payload-256MiB-l19-v2.zst";
    const fs::path hash_path = work / "payload-256MiB-l19-v2.fnv";

    // The compressed file is kept between runs: level 19 takes a while.
    if (!fs::exists(payload_path) || !fs::exists(hash_path)) {
        std::printf("generating 256 MiB and compressing with zstd -19 -T0 (once)...\n");
        std::fflush(stdout);
        const auto data = make_executable_like_data();
        const fs::path raw = work / "payload.raw";
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
        const auto start = Clock::now();
        if (run({"zstd", "-q", "-f", "-19", "-T0", raw.string(), "-o", payload_path.string()},
                nullptr) != 0) {
            std::printf("FAIL: zstd could not compress\n");
            return 1;
        }
        std::printf("compressed in %.1f s\n", seconds_since(start));
        fs::remove(raw);
        std::ofstream(hash_path) << fnv1a(data.data(), data.size());
    }
    std::uint64_t expected_hash = 0;
    std::ifstream(hash_path) >> expected_hash;
    const std::size_t compressed_size = fs::file_size(payload_path);

    // Speed: best of kRuns, alternating so that both see the same machine state.
    const auto payload = read_whole(payload_path);
    double ours = 1e9, tool = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        auto start = Clock::now();
        std::size_t size = 0;
        const auto decoded = marrowfell::download::decompress_zstd(
            payload.bytes(), kCeiling,
            [&](std::span<const std::uint8_t> piece) -> marrowfell::Status {
                size += piece.size();
                return {};
            });
        const double elapsed = seconds_since(start);
        if (!decoded || size != kDataSize) {
            std::printf("FAIL: decompression failed\n");
            return 1;
        }
        ours = std::min(ours, elapsed);

        start = Clock::now();
        if (run({"zstd", "-q", "-d", "-c", payload_path.string()}, "/dev/null") != 0) {
            std::printf("FAIL: zstd -d failed\n");
            return 1;
        }
        tool = std::min(tool, seconds_since(start));
    }
    const double speed_ratio = tool / ours;

    // Memory, in a fresh process of this program.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::istringstream report(
        run_capture({self, "--measure-peak", payload_path.string()}, work / "peak.txt"));
    std::uint64_t baseline_kib = 0, peak_kib = 0, hash = 0;
    std::size_t size = 0;
    report >> baseline_kib >> peak_kib >> hash >> size;
    const double mib = 1024.0 * 1024.0;
    const std::uint64_t used = (peak_kib - baseline_kib) * 1024;
    const std::uint64_t allowed = compressed_size + kDataSize + kMemorySlack;

    const bool output_ok = hash == expected_hash && size == kDataSize;
    const bool speed_ok = speed_ratio >= kSpeedTarget;
    const bool memory_ok = peak_kib != 0 && used <= allowed;
    std::printf("payload: %.1f MiB compressed, %.1f MiB decompressed (ratio %.2f)\n",
                static_cast<double>(compressed_size) / mib, static_cast<double>(kDataSize) / mib,
                static_cast<double>(kDataSize) / static_cast<double>(compressed_size));
    std::printf(
        "decompress_zstd: %.3f s (%.0f MiB/s)   zstd -d -c > /dev/null: %.3f s (%.0f MiB/s)\n",
        ours, kDataSize / mib / ours, tool, kDataSize / mib / tool);
    std::printf("speed ratio (tool time / our time): %.3f, target >= %.2f: %s\n", speed_ratio,
                kSpeedTarget, speed_ok ? "ok" : "missed");
    std::printf(
        "peak memory: %.1f MiB above a %.1f MiB process baseline (%.1f MiB in all), "
        "allowed %.1f MiB: %s\n",
        static_cast<double>(used) / mib, static_cast<double>(baseline_kib) / 1024.0,
        static_cast<double>(peak_kib) / 1024.0, static_cast<double>(allowed) / mib,
        memory_ok ? "ok" : "missed");
    std::printf("output matches the original: %s\n", output_ok ? "yes" : "NO");
    const bool pass = output_ok && speed_ok && memory_ok;
    std::printf("%s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
