// Resume benchmark: a 64 MiB build whose transfer breaks at 90 %, over loopback HTTPS.
//
// The server (the tests' raw TLS server, so that it can break the body where it likes
// and answer the Range itself) sends the first GET up to 90 % of the build and drops
// the connection; it answers the next one from the byte asked for (206). One download
// batch with the build's manifest size and SHA-256 fetches it with the build settings'
// retry policy, its first wait shortened to 10 ms. Prints the bytes the server sent
// over the build's size: what crossed the network again (target <= 12 % of the build),
// and whether the installed build is right. Not part of the test command.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "app/build_settings.hpp"
#include "download/download_manager.hpp"
#include "platform/mapped_file.hpp"
#include "signing/digests.hpp"
#include "support/raw_tls_server.hpp"
#include "support/tls_fixture.hpp"
#include "support/zstd_payload.hpp"

namespace {

using namespace std::chrono_literals;
namespace download = marrowfell::download;
using marrowfell::testing::RawTlsServer;

constexpr std::size_t kContentBytes = std::size_t{64} << 20;
constexpr double kTarget = 0.12;

std::string noise(std::size_t size) {
    std::string text(size, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (char& c : text) c = static_cast<char>((x = x * 6364136223846793005ULL + 1) >> 56);
    return text;
}

std::string field(const std::string& head, std::string_view name) {
    const std::size_t at = head.find("\r\n" + std::string(name) + ": ");
    if (at == std::string::npos) return {};
    const std::size_t start = at + 4 + name.size();
    return head.substr(start, head.find("\r\n", start) - start);
}

}  // namespace

int main() {
    const std::string content = noise(kContentBytes);
    const std::string build = marrowfell::testing::zstd_frame(content);
    const std::size_t cut = build.size() * 9 / 10;
    std::atomic<std::size_t> sent{0};
    std::atomic<int> gets{0};

    RawTlsServer server([&](RawTlsServer::Connection& c) {
        const std::string head = c.read_request_head();
        const std::string tail = "ETag: \"b1\"\r\nConnection: close\r\n\r\n";
        if (head.starts_with("HEAD ")) {
            c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(build.size()) + "\r\n" +
                    tail);
            return;
        }
        const bool first = gets++ == 0;
        const std::string range = field(head, "Range");
        std::size_t from = 0;
        std::string status = "200 OK", extra;
        if (!range.empty()) {
            from = std::stoul(range.substr(6));
            status = "206 Partial Content";
            extra = "Content-Range: bytes " + std::to_string(from) + "-" +
                    std::to_string(build.size() - 1) + "/" + std::to_string(build.size()) + "\r\n";
        }
        c.write("HTTP/1.1 " + status + "\r\nContent-Length: " +
                std::to_string(build.size() - from) + "\r\n" + extra + tail);
        const std::size_t end = first ? cut : build.size();
        for (std::size_t at = from; at < end; at += 64 * 1024) {
            const std::size_t n = std::min<std::size_t>(64 * 1024, end - at);
            if (!c.write(std::string_view(build).substr(at, n))) return;
            sent += n;
        }
    });

    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("marrowfell-bench-resume-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    marrowfell::signing::Sha256 hash;
    hash.update({reinterpret_cast<const std::uint8_t*>(build.data()), build.size()});
    download::BuildExpectation expected{build.size(), hash.finish()};
    const auto settings = marrowfell::app::this_build();
    download::RetryPolicy retry{settings.transfer_retries, 10ms, 3};

    auto runtime = marrowfell::runtime::Runtime::create(2);
    if (!runtime) return 1;
    const auto started = std::chrono::steady_clock::now();
    download::DownloadManager manager = download::DownloadManager::start(
        *runtime,
        {{"Marrowfell Client", server.url("/build"), download::PayloadKind::Client,
          folder / "client", expected}},
        {marrowfell::testing::trusting_test_authority(), {}, settings.max_build_bytes, retry});
    std::string outcome = "no end";
    bool right = false;
    for (bool done = false; !done;) {
        auto next = manager.poll();
        if (!next) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        if (std::holds_alternative<download::message::AllDone>(*next)) done = true;
        if (auto* error = std::get_if<download::message::Error>(&*next)) outcome = error->message;
        if (auto* completed = std::get_if<download::message::Completed>(&*next)) {
            auto mapped = marrowfell::platform::MappedFile::open(completed->build.temp_path());
            right = mapped && mapped->bytes().size() == content.size() &&
                    std::memcmp(mapped->bytes().data(), content.data(), content.size()) == 0;
            outcome = right ? "installed" : "installed, but wrong";
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::filesystem::remove_all(folder);

    const double again = static_cast<double>(sent.load()) / static_cast<double>(build.size()) - 1;
    const bool pass = right && again <= kTarget;
    std::printf("build %.1f MiB, broken at 90 %%, %d GETs, %.2f s: %s\n",
                static_cast<double>(build.size()) / (1 << 20), gets.load(), seconds,
                outcome.c_str());
    std::printf("sent again: %.2f %% of the build (target <= %.0f %%): %s\n", again * 100,
                kTarget * 100, pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
