// Users behind a company proxy: the launcher sets no proxy of its own, so libcurl's
// reading of https_proxy, HTTPS_PROXY, ALL_PROXY and no_proxy applies to the update
// check and to downloads. Proven against a real proxy (tinyproxy on loopback) and a
// real HTTPS server. The environment is process-wide, so every exchange runs in a
// forked child that sets its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/update_check.hpp"
#include "download/transfer.hpp"
#include "support/child_process.hpp"
#include "support/forked.hpp"
#include "support/programs.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_fixture.hpp"
#include "support/zstd_payload.hpp"

namespace marrowfell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ServerIdentity;
using testing::TempDir;
using testing::TlsServer;

constexpr std::string_view kManifest =
    R"({"client": {"version": "1.2.3", "linux-x64": {"url": "https://cdn.example/c.zst"}},)"
    R"( "updated": "2024-05-01"})";

// A loopback port that nothing listens on (just now).
int unused_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool accepts_connections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// tinyproxy in the foreground on 127.0.0.1, tunnelling (CONNECT) only to
// `server_port`, with a configuration and a log of its own in a temporary folder.
// Stopped and reaped on destruction.
class TinyProxy {
public:
    explicit TinyProxy(int server_port) : port_(unused_port()) {
        testing::write_file(folder_ / "tinyproxy.conf", "Port " + std::to_string(port_) +
                                                            "\n"
                                                            "Listen 127.0.0.1\n"
                                                            "Allow 127.0.0.1\n"
                                                            "Timeout 30\n"
                                                            "ConnectPort " +
                                                            std::to_string(server_port) +
                                                            "\n"
                                                            "LogFile \"" +
                                                            log_path().string() +
                                                            "\"\n"
                                                            "LogLevel Info\n");
        process_ = std::make_unique<testing::ChildProcess>(
            testing::program_path("tinyproxy"),
            std::vector<std::string>{"-d", "-c", (folder_ / "tinyproxy.conf").string()});
        for (int i = 0; i < 500 && !accepts_connections(port_); ++i)
            std::this_thread::sleep_for(10ms);
        if (!accepts_connections(port_)) throw std::runtime_error("tinyproxy did not start");
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // The tunnels the proxy opened to `host_port` ("127.0.0.1:PORT").
    int tunnels_to(const std::string& host_port) const {
        const std::string log = testing::read_file(log_path());
        const std::string request = "CONNECT " + host_port + " HTTP/1.1";
        int count = 0;
        for (auto at = log.find(request); at != std::string::npos; at = log.find(request, at + 1))
            ++count;
        return count;
    }

private:
    fs::path log_path() const { return folder_ / "tinyproxy.log"; }

    TempDir folder_;
    int port_;
    std::unique_ptr<testing::ChildProcess> process_;
};

const std::vector<std::string> kProxyVariables{"https_proxy", "HTTPS_PROXY", "http_proxy",
                                               "HTTP_PROXY",  "all_proxy",   "ALL_PROXY",
                                               "no_proxy",    "NO_PROXY"};

// The update check and a one-item download of `payload_url`, with the proxy
// variables set to `environment` ("NAME=VALUE" each) and no others, in a forked
// child. One line each: the manifest's client version or the check's error, and the
// payload or the download's error.
std::string check_and_download(const std::vector<std::string>& environment,
                               const std::string& manifest_url, const std::string& payload_url) {
    return testing::run_forked([&] {
        for (const auto& name : kProxyVariables) ::unsetenv(name.c_str());
        for (const auto& entry : environment) {
            const auto equals = entry.find('=');
            ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
        }
        const http::HttpOptions options = testing::trusting_test_authority();
        const Result<app::LatestVersions> checked = app::check_for_updates(manifest_url, options);
        std::string text =
            "check: " + (checked ? checked->client.version : checked.error().message);

        auto [sender, receiver] = runtime::make_channel<download::DownloadMessage>();
        const TempDir folder;
        download::download_all(
            {{"Marrowfell Client", payload_url, download::PayloadKind::Client, folder / "client"}},
            std::move(sender), download::BatchSettings{options, {}, std::uint64_t{1} << 20, {}});
        text += "\ndownload: ";
        while (auto message = receiver.try_receive()) {
            if (const auto* done = std::get_if<download::message::Completed>(&*message))
                text += testing::read_file(done->build.temp_path());
            if (const auto* failed = std::get_if<download::message::Error>(&*message))
                text += failed->message;
        }
        return text;
    });
}

std::unique_ptr<TlsServer> cdn(ServerIdentity identity = ServerIdentity::Trusted) {
    return std::make_unique<TlsServer>(
        [](httplib::Server& s) {
            s.Get("/latest.json", [](const httplib::Request&, httplib::Response& res) {
                res.set_content(std::string(kManifest), "application/json");
            });
            s.Get("/payload", [](const httplib::Request&, httplib::Response& res) {
                res.set_content(testing::zstd_frame("payload bytes"), "application/octet-stream");
            });
        },
        identity);
}

TEST(Proxy, EachVariableSendsTheCheckAndTheDownloadThroughTheProxy) {
    const auto server = cdn();
    const std::string host_port = "127.0.0.1:" + std::to_string(server->port());
    for (const std::string variable : {"https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
        SCOPED_TRACE(variable);
        const TinyProxy proxy(server->port());
        EXPECT_EQ(
            check_and_download({variable + "=" + proxy.url()},
                               server->url("/latest.json?nocache=1"), server->url("/payload")),
            "check: 1.2.3\ndownload: payload bytes");
        // The check, then the download's size probe and transfer, which may share a
        // tunnel.
        EXPECT_GE(proxy.tunnels_to(host_port), 2);
    }
}

// no_proxy takes the CDN off the proxy; a proxy that is not there and a server
// whose certificate nothing trusts give the usual texts, the latter although the
// proxy opened the tunnel: the certificate is checked end to end, not by the proxy.
TEST(Proxy, NoProxyBypassesItAndFailuresReadAsUsual) {
    const auto trusted = cdn();
    const auto untrusted = cdn(ServerIdentity::UntrustedAuthority);
    const int dead_port = unused_port();
    struct Case {
        const char* what;
        const std::unique_ptr<TlsServer>& server;
        std::vector<std::string> environment;  // "PROXY" stands for the proxy's address
        bool fails;
        bool tunnelled;
    };
    const std::vector<Case> cases{
        {"no_proxy", trusted, {"https_proxy=PROXY", "no_proxy=127.0.0.1"}, false, false},
        {"NO_PROXY", trusted, {"HTTPS_PROXY=PROXY", "NO_PROXY=localhost,127.0.0.1"}, false, false},
        {"no proxy listening",
         trusted,
         {"https_proxy=http://127.0.0.1:" + std::to_string(dead_port)},
         true,
         false},
        {"untrusted server", untrusted, {"https_proxy=PROXY"}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TinyProxy proxy(c.server->port());
        std::vector<std::string> environment = c.environment;
        for (auto& entry : environment)
            if (entry.ends_with("=PROXY")) entry.replace(entry.size() - 5, 5, proxy.url());
        const std::string manifest_url = c.server->url("/latest.json?nocache=1");
        const std::string payload_url = c.server->url("/payload");

        EXPECT_EQ(check_and_download(environment, manifest_url, payload_url),
                  c.fails ? "check: error sending request for url (" + manifest_url +
                                ")\ndownload: error sending request for url (" + payload_url + ")"
                          : "check: 1.2.3\ndownload: payload bytes");
        const int tunnels = proxy.tunnels_to("127.0.0.1:" + std::to_string(c.server->port()));
        if (c.tunnelled) {
            EXPECT_GE(tunnels, 1);
        } else {
            EXPECT_EQ(tunnels, 0);
        }
    }
}

}  // namespace
}  // namespace marrowfell
