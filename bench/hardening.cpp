// Hostile inputs against the launcher's bounds: the peak resident memory of each, in
// a fresh process of its own.
//   bomb-unsized   128 KiB that decode to 4 GiB with no size declared, installed as
//                  the client (decoded into the staged file until the ceiling stops it);
//   bomb-declared  256 KiB whose header declares 8 GiB, installed as the client;
//   endless-body   a loopback HTTPS server sends a chunked body without end, fetched
//                  by one download batch whose cap is the ceiling (no length declared).
// Targets: every case under ceiling + 64 MiB, whatever the ceiling; with the build's
// ceiling (2 GiB), the bombs also under 1.5 GiB. A body without a declared length is
// held in memory up to the ceiling before it fails, so the endless body's peak is the
// ceiling itself and the 1.5 GiB figure is printed for it but not required. Each case
// must also end with the launcher's own failure text.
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
#include "app/install.hpp"
#include "download/transfer.hpp"
#include "platform/process.hpp"
#include "runtime/channel.hpp"
#include "support/tls_fixture.hpp"
#include "support/zstd_payload.hpp"

namespace {

namespace fs = std::filesystem;
using marrowfell::ByteBuffer;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kDefaultTarget = kGiB + kGiB / 2;
constexpr std::uint64_t kSlack = 64 * kMiB;

// Installs `payload` as the client of a fresh folder; prints the outcome.
int install_bomb(ByteBuffer payload, std::uint64_t ceiling) {
    const fs::path folder =
        fs::temp_directory_path() / ("marrowfell-bench-bomb-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    marrowfell::platform::SystemProcessControl process;
    const auto installed =
        marrowfell::app::install_client(std::move(payload), folder, process, ceiling);
    fs::remove_all(folder);
    std::printf("%s\n", installed ? "installed" : installed.error().message.c_str());
    return 0;
}

// Fetches an endless chunked body with the ceiling as the cap; prints the item's end.
int fetch_endless(std::uint64_t ceiling) {
    marrowfell::testing::TlsServer server([](httplib::Server& s) {
        s.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [](std::size_t, httplib::DataSink& sink) {
                                                 static const std::string block(256 * 1024, 'e');
                                                 return sink.write(block.data(), block.size());
                                             });
        });
    });
    marrowfell::http::HttpOptions options = marrowfell::testing::trusting_test_authority();
    options.max_body_bytes = ceiling;
    auto [sender, receiver] =
        marrowfell::runtime::make_channel<marrowfell::download::DownloadMessage>();
    marrowfell::download::download_all({{"Endless", server.url("/endless")}}, std::move(sender),
                                       options);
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
    if (name == "bomb-unsized")
        return install_bomb(payload_of(zstd_bomb(4 * kGiB, false)), ceiling);
    if (name == "bomb-declared")
        return install_bomb(payload_of(zstd_bomb(8 * kGiB, true)), ceiling);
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

    const bool default_ceiling = ceiling == build_ceiling;
    std::printf("ceiling: %.0f MiB%s\n", double(ceiling) / kMiB,
                default_ceiling ? " (the build's)" : "");
    struct Case {
        const char* name;
        const char* expected;
        bool under_default_target;  // required with the build's ceiling
    } cases[] = {
        {"bomb-unsized", "Failed to install client: Failed to decompress zstd data", true},
        {"bomb-declared", "Failed to install client: Failed to decompress zstd data", true},
        {"endless-body", "error decoding response body", false}};
    bool pass = true;
    for (const Case& c : cases) {
        const Measured m = measure(c.name, ceiling);
        const bool text_ok = m.outcome == c.expected;
        const bool general_ok = m.peak_bytes < ceiling + kSlack;
        const bool default_ok = !default_ceiling || m.peak_bytes < kDefaultTarget;
        std::printf("%-14s peak %7.1f MiB   ceiling + 64 MiB: %s   under 1.5 GiB: %s   \"%s\"%s\n",
                    c.name, double(m.peak_bytes) / kMiB, general_ok ? "ok" : "MISSED",
                    default_ceiling ? (default_ok ? "ok" : "missed") : "n/a", m.outcome.c_str(),
                    text_ok ? "" : "  (unexpected text)");
        pass = pass && text_ok && general_ok && (default_ok || !c.under_default_target);
    }
    std::printf("%s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
