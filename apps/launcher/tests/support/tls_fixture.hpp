// Real HTTPS servers on 127.0.0.1 for tests, with certificates made for the run.
//
// TestPki::instance() names the certificates the build made for the tests (the one
// maker, scripts/test_pki.sh, into the build folder; it throws when they are missing
// or have ended). Read-only, shared by every test process:
//   - a test authority (trust it by passing ca_bundle_path() as the extra CA bundle);
//   - ServerIdentity::Trusted: a certificate for 127.0.0.1 and localhost signed by it;
//   - ServerIdentity::OtherHost: signed by the same authority, but for other.invalid,
//     so host name verification fails on 127.0.0.1;
//   - ServerIdentity::UntrustedAuthority: for 127.0.0.1, signed by a second authority
//     that nothing trusts, so chain verification fails.
//
// TlsServer / PlainServer: an httplib server on 127.0.0.1 with an ephemeral port. The
// constructor registers the routes (the callback gets the server before it listens,
// since httplib's routes must not change while it runs), starts listening on its own
// thread and returns once it accepts connections; the destructor stops it and joins.
// Handlers run on the server's worker threads: anything they share with the test
// must be atomic or otherwise synchronised. A handler that waits should use
// wait_unless_stopping() so that destroying the server never hangs on it.
//
// Usage:
//   TlsServer server([](httplib::Server& s) {
//       s.Get("/file", [](const httplib::Request&, httplib::Response& res) {
//           res.set_content("payload", "application/octet-stream");
//       });
//   });
//   options.extra_ca_bundle = server.ca_bundle_path();
//   fetch(server.url("/file"));
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "http/http_options.hpp"

namespace marrowfell::testing {

enum class ServerIdentity { Trusted, OtherHost, UntrustedAuthority };

class TestPki {
public:
    static const TestPki& instance();

    // PEM file holding the test authority's certificate.
    const std::filesystem::path& ca_bundle_path() const { return ca_bundle_; }
    std::filesystem::path certificate_path(ServerIdentity identity) const;
    std::filesystem::path private_key_path(ServerIdentity identity) const;

    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;
    ~TestPki();

private:
    TestPki();
    std::filesystem::path folder_;
    std::filesystem::path ca_bundle_;
};

using Routes = std::function<void(httplib::Server&)>;

// Sleeps for `duration`, or less once `stop` is set; false then.
bool sleep_unless(const std::atomic<bool>& stop, std::chrono::milliseconds duration);

class LoopbackServer {
public:
    virtual ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // "https://127.0.0.1:PORT" + path (or "http://..." for a PlainServer).
    std::string url(std::string_view path) const;
    // Sleeps for `duration`, or less when the server is being stopped; false then.
    bool wait_unless_stopping(std::chrono::milliseconds duration) const;
    bool stopping() const { return stopping_.load(); }

protected:
    LoopbackServer(std::unique_ptr<httplib::Server> server, std::string scheme,
                   const Routes& routes);

private:
    std::unique_ptr<httplib::Server> server_;
    std::string scheme_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

class TlsServer : public LoopbackServer {
public:
    explicit TlsServer(const Routes& routes, ServerIdentity identity = ServerIdentity::Trusted);
    // The authority to trust for this server (the same file for every identity).
    std::string ca_bundle_path() const { return TestPki::instance().ca_bundle_path().string(); }
};

// Declares `declared` bytes, sends `prefix`, then drops the connection: a body that
// breaks off after the response head.
void respond_then_drop(httplib::Response& res, std::size_t declared, std::string prefix,
                       const char* content_type = "application/octet-stream");

// A body without end, for the route that serves it: a chunked 200 of `byte` in 64 KiB
// pieces until the client goes, or until `give_up_after` bytes have gone out (then
// the body ends, so a client that never gives up still finishes, with a body that
// shows it). Counts what it wrote. Shared by the route's handler and the test; must
// outlive the server.
class EndlessBody {
public:
    void serve(httplib::Response& res, char byte, std::size_t give_up_after);
    // True once a write found the client gone, waiting up to `limit` for it.
    bool wait_until_client_left(std::chrono::milliseconds limit) const;
    // Body bytes the server offered, the piece cut short by the client's leaving
    // included (some may still sit in socket buffers).
    std::size_t sent() const { return sent_.load(); }

private:
    std::atomic<std::size_t> sent_{0};
    std::atomic<bool> client_left_{false};
};

// A chunked body of `piece` every `interval`, without end until `server` stops: a
// trickle that is never silent for long.
void respond_with_trickle(httplib::Response& res, const LoopbackServer& server, std::string piece,
                          std::chrono::milliseconds interval,
                          const char* content_type = "application/octet-stream");

class PlainServer : public LoopbackServer {
public:
    explicit PlainServer(const Routes& routes);
};

// A plain-http server that answers "plain" on every path and counts each request in
// `hits`: tests assert that an http:// address, direct or through a redirect, is never
// contacted. `hits` must outlive the server.
std::unique_ptr<PlainServer> counting_plain_server(std::atomic<int>& hits);

// HTTP options that trust this run's test authority; every limit at its default.
http::HttpOptions trusting_test_authority();

}  // namespace marrowfell::testing
