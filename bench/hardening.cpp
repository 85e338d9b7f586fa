// Hostile inputs against the launcher's bounds: the peak resident memory of each, in
// a fresh process of its own.
//   bomb-unsized   128 KiB that decode to 4 GiB with no size declared, staged as the
//                  client as a download stages it (decoded into the staged file until
//                  the ceiling stops it);
//   bomb-declared  256 KiB whose header declares 8 GiB, staged the same way;
//   endless-body   a loopback HTTPS server sends a chunked body without end (valid
//                  Zstandard frames, so that the decoder keeps taking it), fetched by one
//                  download batch whose cap is the ceiling (no length declared).
// Builds stream to disk as they arrive, so no case holds more than pieces in memory.
// Target: every case under 64 MiB, whatever the ceiling. Each case must also end with
// the launcher's own failure text.
//
// Usage: bench_hardening [--ceiling BYTES]   (default: the build's ceiling)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/build_settings.hpp"
#include "download/build_pipeline.hpp"
#include "download/transfer.hpp"
#include "runtime/channel.hpp"
#include "support/tls_fixture.hpp"
#include "support/zstd_payload.hpp"

namespace {

namespace fs = std::filesystem;
using marrowfell::ByteBuffer;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kTarget = 64 * kMiB;

fs::path case_folder() {
    const fs::path folder =
        fs::temp_directory_path() / ("marrowfell-bench-hardening-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    return folder;
}

// Stages `payload` as the client of a fresh folder, as a download does; prints the
// outcome in the download's words.
int stage_bomb(const ByteBuffer& payload, std::uint64_t ceiling) {
    const fs::path folder = case_folder();
    std::string outcome = "staged";
    {
        auto pipeline =
            marrowfell::download::BuildPipeline::create({folder / "client", ceiling}, {}, nullptr);
        if (!pipeline) outcome = pipeline.error().message;
        if (pipeline) {
            auto taken = pipeline->take(payload.bytes());
            auto built = taken ? pipeline->finish()
                               : std::expected<marrowfell::platform::StagedFile,
                                               marrowfell::download::PipelineFailure>(
                                     std::unexpected(taken.error()));
            if (!built) outcome = "Failed to install client: " + built.error().message;
        }
    }
    fs::remove_all(folder);
    std::printf("%s\n", outcome.c_str());
    return 0;
}

// Fetches an endless chunked body with the ceiling as the cap; prints the item's end.
int fetch_endless(std::uint64_t ceiling) {
    marrowfell::testing::TlsServer server([](httplib::Server& s) {
        s.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
                    static const std::string frame =
                        marrowfell::testing::zstd_frame(std::string(256 * 1024, 'e'));
                    return sink.write(frame.data(), frame.size());
                });
        });
    });
    marrowfell::http::HttpOptions options = marrowfell::testing::trusting_test_authority();
    options.max_body_bytes = ceiling;
    auto [sender, receiver] =
        marrowfell::runtime::make_channel<marrowfell::download::DownloadMessage>();
    const fs::path folder = case_folder();
    marrowfell::download::download_all(
        {{"Endless", server.url("/endless"), marrowfell::download::PayloadKind::Client,
          folder / "client"}},
        std::move(sender), {options, {}, ceiling, {}});
    fs::remove_all(folder);
    std::string end = "no end";
    while (auto message = receiver.try_receive()) {
        if (auto* error = std::get_if<marrowfell::download::message::Error>(&*message))
            end = error->message;
        if (std::holds_alternative<marrowfell::download::message::Completed>(*message))
            end = "completed";
    }
    std::printf("%s\n", end.c_str());
    return 0;
}

int run_case(const std::string& name, std::uint64_t ceiling) {
    using marrowfell::testing::payload_of;
    using marrowfell::testing::zstd_bomb;
    if (name == "bomb-unsized") return stage_bomb(payload_of(zstd_bomb(4 * kGiB, false)), ceiling);
    if (name == "bomb-declared") return stage_bomb(payload_of(zstd_bomb(8 * kGiB, true)), ceiling);
    if (name == "endless-body") return fetch_endless(ceiling);
    return 2;
}

struct Measured {
    std::string outcome;
    std::uint64_t peak_bytes = 0;
};

// Runs this program in --case mode and reads its outcome line and peak memory.
Measured measure(const std::string& name, std::uint64_t ceiling) {
    int out[2];
    if (::pipe(out) != 0) return {"pipe failed"};
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string ceiling_text = std::to_string(ceiling);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::execl(self.c_str(), self.c_str(), "--case", name.c_str(), ceiling_text.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text = "case process failed: " + text;
    return {text, static_cast<std::uint64_t>(usage.ru_maxrss) * 1024};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--case") == 0)
        return run_case(argv[2], std::stoull(argv[3]));
    const std::uint64_t build_ceiling = marrowfell::app::this_build().max_build_bytes;
    std::uint64_t ceiling = build_ceiling;
    if (argc == 3 && std::strcmp(argv[1], "--ceiling") == 0) ceiling = std::stoull(argv[2]);

    std::printf("ceiling: %.0f MiB%s\n", double(ceiling) / kMiB,
                ceiling == build_ceiling ? " (the build's)" : "");
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {{"bomb-unsized", "Failed to install client: Failed to decompress zstd data"},
                 {"bomb-declared", "Failed to install client: Failed to decompress zstd data"},
                 {"endless-body", "Failed to install client: Failed to decompress zstd data"}};
    bool pass = true;
    for (const Case& c : cases) {
        const Measured m = measure(c.name, ceiling);
        const bool text_ok = m.outcome == c.expected;
        const bool memory_ok = m.peak_bytes < kTarget;
        std::printf("%-14s peak %7.1f MiB   under 64 MiB: %s   \"%s\"%s\n", c.name,
                    double(m.peak_bytes) / kMiB, memory_ok ? "ok" : "MISSED", m.outcome.c_str(),
                    text_ok ? "" : "  (unexpected text)");
        pass = pass && text_ok && memory_ok;
    }
    std::printf("%s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
