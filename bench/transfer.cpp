// Transfer benchmark: one 256 MiB build over loopback HTTPS, streamed to disk.
//
// The parent serves the build (httplib over TLS, certificate made for the run with the
// openssl tool): 256 Zstandard frames of one incompressible 1 MiB block, so that the
// decoding costs what a real build's copying costs and the transfer dominates. In each
// round it runs:
//   - itself as a child in --client mode: a DownloadManager batch of one item on a fresh
//     runtime, drained and folded the way the window thread does it, timed from start()
//     to AllDone, the build decoded into its staged file, then flushed and renamed into
//     place; the child reports its own peak resident memory (VmHWM) before the parent
//     checks the build;
//   - curl -o FILE against the same address (the compressed bytes written to a file),
//     whose own speed figure is taken.
// The main figure is the processor time of each whole process (user + system, from
// wait4()), launcher over curl, each the least of its rounds: load from other work only
// ever adds to it, so the least is each program's own cost. The medians are printed
// beside it, and the wall-clock ratio, which swings with whatever else the machine runs.
// Targets: processor time <= 1.25 x curl's, the decoding and the flush included
// (PASS/FAIL); peak memory <= 64 MiB whatever the build's size (PASS/FAIL); throughput
// >= 0.9 x curl's (shown).
#include <httplib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/build_settings.hpp"
#include "app/launcher_context.hpp"
#include "download/download_manager.hpp"
#include "download/progress_fold.hpp"
#include "platform/mapped_file.hpp"
#include "support/zstd_payload.hpp"

namespace {

using namespace std::chrono_literals;
using marrowfell::download::DownloadManager;
using marrowfell::download::DownloadMessage;
namespace message = marrowfell::download::message;

constexpr std::uint64_t kPayloadBytes = 256ull << 20;  // decoded
constexpr std::size_t kBlockBytes = 1 << 20;           // the build repeats one block
constexpr std::uint64_t kBlocks = kPayloadBytes / kBlockBytes;
// Five, so that each program meets a quiet machine in at least one round and the
// medians stand when a round or two meet a busy one.
constexpr int kRounds = 5;
constexpr double kMemoryLimitMiB = 64;

// A fixed pseudo-random block, so the payload does not compress and can be checked.
const std::vector<char>& block() {
    static const std::vector<char> bytes = [] {
        std::vector<char> b(kBlockBytes);
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        for (char& c : b) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            c = static_cast<char>(x >> 56);
        }
        return b;
    }();
    return bytes;
}

std::uint64_t checksum(const std::uint8_t* data, std::size_t size) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < size; i += 4096) sum = sum * 31 + data[i];
    return sum;
}

std::uint64_t expected_checksum() {
    std::uint64_t sum = 0;
    for (std::uint64_t i = 0; i < kPayloadBytes; i += 4096) {
        sum = sum * 31 + static_cast<std::uint8_t>(block()[i % kBlockBytes]);
    }
    return sum;
}

// The block as one Zstandard frame: the served build is this frame kBlocks times.
const std::string& frame() {
    static const std::string made =
        marrowfell::testing::zstd_frame(std::string_view(block().data(), block().size()));
    return made;
}

// This process's peak resident memory (VmHWM) in KiB, 0 when unknown.
long own_peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmHWM:" && status >> value) return value;
        status.ignore(1 << 10, '\n');
    }
    return 0;
}

// The checksum of the build the child left at `path`, which then goes with its folder.
std::uint64_t checksum_and_remove(const std::filesystem::path& path, bool& whole) {
    std::uint64_t sum = 0;
    {
        auto mapped = marrowfell::platform::MappedFile::open(path);
        whole = mapped && mapped->bytes().size() == kPayloadBytes;
        if (whole) sum = checksum(mapped->bytes().data(), mapped->bytes().size());
    }
    std::filesystem::remove_all(path.parent_path());
    return sum;
}

// --client URL CA: one batch, folded as the window thread folds it. Prints "<seconds>
// <progress messages> <peak KiB> <build path>" or "FAILED <text>"; the build is left at
// that path for the parent to check and remove.
int run_client(const std::string& url, const std::string& ca) {
    auto runtime = marrowfell::runtime::Runtime::create();
    if (!runtime) {
        std::printf("FAILED %s\n", runtime.error().message.c_str());
        return 1;
    }
    // As the launcher's context makes them from this program's build settings.
    marrowfell::http::HttpOptions options =
        marrowfell::app::http_options_for(marrowfell::app::this_build());
    options.extra_ca_bundle = ca;

    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("marrowfell-bench-client-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::vector<marrowfell::download::DownloadRequest> requests{
        {"Payload", url, marrowfell::download::PayloadKind::Client, folder / "client"}};
    marrowfell::download::DownloadProgress progress;
    progress.items.push_back(marrowfell::download::DownloadItem::from(requests[0]));
    marrowfell::download::SpeedTracker tracker(std::chrono::steady_clock::now());
    long progress_messages = 0;

    const auto started = std::chrono::steady_clock::now();
    DownloadManager manager =
        DownloadManager::start(*runtime, std::move(requests),
                               {options, {}, marrowfell::app::this_build().max_build_bytes, {}});
    bool done = false;
    while (!done) {
        std::optional<DownloadMessage> next = manager.poll();
        if (!next) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        if (std::holds_alternative<message::Progress>(*next)) ++progress_messages;
        if (std::holds_alternative<message::AllDone>(*next)) done = true;
        marrowfell::download::apply_message(progress, tracker, std::move(*next),
                                            std::chrono::steady_clock::now());
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // Peak memory as the transfer left it (this process's own: wait4()'s figure would
    // count the parent's pages this child had between fork and exec). The build is then
    // flushed and renamed into place as installation does, and checked by the parent,
    // so that neither the check's reading of 256 MiB nor its memory counts here.
    const long peak_kib = own_peak_kib();
    auto& item = progress.items[0];
    if (!item.build) {
        std::printf("FAILED %s\n", item.status.message.c_str());
        return 1;
    }
    if (auto committed = item.build->commit(); !committed) {
        std::printf("FAILED %s\n", committed.error().message.c_str());
        return 1;
    }
    std::printf("%.6f %ld %ld %s\n", seconds, progress_messages, peak_kib,
                (folder / "client").c_str());
    return 0;
}

struct ChildResult {
    int status = -1;
    std::string output;
    double cpu_seconds = 0;  // user + system, all threads
};

ChildResult run_child(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    ChildResult result;
    std::array<char, 4096> buffer;
    ssize_t n;
    while ((n = read(out[0], buffer.data(), buffer.size())) > 0)
        result.output.append(buffer.data(), n);
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    result.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return result;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int run_benchmark(const std::string& self) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("marrowfell-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string cert = (dir / "cert.pem").string();
    const std::string key = (dir / "key.pem").string();
    const std::string make_cert =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout '" + key +
        "' -out '" + cert +
        "' -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null";
    if (std::system(make_cert.c_str()) != 0) {
        std::cerr << "cannot make a certificate with the openssl tool\n";
        return 1;
    }

    httplib::SSLServer server(cert.c_str(), key.c_str());
    // Without it the server's small writes of a response head wait on the client's
    // delayed acknowledgement, some 40 ms per exchange: a stall of this fixture, not of
    // a client, and one the launcher would meet twice (its size probe, then the body).
    server.set_tcp_nodelay(true);
    const std::uint64_t served_bytes = frame().size() * kBlocks;
    server.Get("/payload", [served_bytes](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(
            served_bytes, "application/octet-stream",
            [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                const std::size_t in_frame = offset % frame().size();
                const std::size_t count = std::min(length, frame().size() - in_frame);
                return sink.write(frame().data() + in_frame, count);
            });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/payload";
    const std::uint64_t expected = expected_checksum();

    const std::string curl_file = (dir / "curl-copy").string();
    std::vector<double> ours, theirs, our_cpu, their_cpu;
    long peak_kib = 0;
    long progress_messages = 0;
    bool failed = false;
    for (int round = 0; round < kRounds && !failed; ++round) {
        const ChildResult client = run_child({self, "--client", url, cert});
        double seconds = 0;
        long client_peak_kib = 0;
        char build_path[4096] = {};
        bool whole = false;
        if (client.status != 0 ||
            std::sscanf(client.output.c_str(), "%lf %ld %ld %4095s", &seconds, &progress_messages,
                        &client_peak_kib, build_path) != 4 ||
            checksum_and_remove(build_path, whole) != expected || !whole) {
            std::cerr << "launcher transfer failed: " << client.output << "\n";
            failed = true;
            break;
        }
        ours.push_back(static_cast<double>(served_bytes) / seconds);
        our_cpu.push_back(client.cpu_seconds);
        peak_kib = std::max(peak_kib, client_peak_kib);

        const ChildResult curl = run_child({"curl", "-s", "-o", curl_file, "--cacert", cert, "-w",
                                            "%{speed_download} %{size_download}", url});
        std::filesystem::remove(curl_file);
        double speed = 0, size = 0;
        if (curl.status != 0 || std::sscanf(curl.output.c_str(), "%lf %lf", &speed, &size) != 2 ||
            size != static_cast<double>(served_bytes)) {
            std::cerr << "curl transfer failed: " << curl.output << "\n";
            failed = true;
            break;
        }
        theirs.push_back(speed);
        their_cpu.push_back(curl.cpu_seconds);

        std::printf(
            "round %d: processor time launcher %.3f s, curl %.3f s; launcher %.1f MiB/s, "
            "curl %.1f MiB/s; launcher peak RSS %.1f MiB\n",
            round + 1, our_cpu.back(), their_cpu.back(), ours.back() / (1 << 20), speed / (1 << 20),
            static_cast<double>(client_peak_kib) / 1024.0);
    }
    server.stop();
    serving.join();
    std::filesystem::remove_all(dir);
    if (failed) return 1;

    const double our_least = *std::min_element(our_cpu.begin(), our_cpu.end());
    const double their_least = *std::min_element(their_cpu.begin(), their_cpu.end());
    const double cpu_ratio = our_least / their_least;
    const double ratio = median(ours) / median(theirs);
    const double payload_mib = static_cast<double>(kPayloadBytes) / (1 << 20);
    const double peak_mib = static_cast<double>(peak_kib) / 1024.0;
    const bool cpu_ok = cpu_ratio <= 1.25;
    const bool memory_ok = peak_mib <= kMemoryLimitMiB;
    std::printf("payload: %.0f MiB, %ld Progress messages (%.0f KiB per chunk on average)\n",
                payload_mib, progress_messages,
                static_cast<double>(served_bytes) / 1024 /
                    static_cast<double>(std::max(progress_messages, 1L)));
    std::printf(
        "processor time (least of %d rounds): launcher %.3f s, curl %.3f s, ratio %.2f "
        "(target <= 1.25): %s\n",
        kRounds, our_least, their_least, cpu_ratio, cpu_ok ? "PASS" : "FAIL");
    std::printf("processor time (medians): launcher %.3f s, curl %.3f s, ratio %.2f\n",
                median(our_cpu), median(their_cpu), median(our_cpu) / median(their_cpu));
    std::printf(
        "wall clock (median of %d): launcher %.1f MiB/s, curl %.1f MiB/s, ratio %.2f "
        "(target >= 0.90, swings with the machine's load): %s\n",
        kRounds, median(ours) / (1 << 20), median(theirs) / (1 << 20), ratio,
        ratio >= 0.9 ? "PASS" : "FAIL");
    std::printf(
        "peak resident memory of the transfer: %.1f MiB = %.2f x payload (target <= %.0f MiB): "
        "%s\n",
        peak_mib, peak_mib / payload_mib, kMemoryLimitMiB, memory_ok ? "PASS" : "FAIL");
    return cpu_ok && memory_ok ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--client") return run_client(argv[2], argv[3]);
    return run_benchmark(std::filesystem::read_symlink("/proc/self/exe").string());
}
