/*
 * Serves HTTP and HTTPS from within the test process on a loopback port. The TLS server takes its
 * certificate and key paths from the shared TestPki, whose first use throws when a server
 * certificate is missing, unreadable or expired. The base server registers the routes, binds, and
 * only then starts its listening thread. Its destructor raises a stop flag, which the trickling
 * body watches, before it stops and joins. The body helpers only install a provider that httplib
 * calls after the handler has returned, so whatever a provider refers to must still be alive then.
 */
#include "support/tls_fixture.hpp"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace marrowfell::testing {
namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

const char* file_stem(ServerIdentity identity) {
    switch (identity) {
        case ServerIdentity::Trusted:
            return "server";
        case ServerIdentity::OtherHost:
            return "other-host";
        case ServerIdentity::UntrustedAuthority:
            return "untrusted";
    }
    return "unknown";
}

// The build renews the certificates a day before they end; a test run long after the
// last build would otherwise fail every handshake with a message that hides why.
void require_current(const std::filesystem::path& certificate) {
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(certificate.c_str(), "rb"),
                                                     &std::fclose);
    check(file != nullptr, "missing: build the tests (scripts/test_pki.sh makes them)");
    const std::unique_ptr<X509, void (*)(X509*)> cert(
        PEM_read_X509(file.get(), nullptr, nullptr, nullptr), &X509_free);
    check(cert != nullptr, "unreadable");
    // The comparison gives 1 for a time still ahead, -1 for one that has come and 0 for a date it
    // cannot read, so an unreadable date counts as expired too. The date belongs to the
    // certificate and is not freed separately.
    check(X509_cmp_current_time(X509_get0_notAfter(cert.get())) > 0,
          "expired: build the tests again to renew them");
}

}  // namespace

const TestPki& TestPki::instance() {
    // Built on first use, and once even when several threads ask together. If the constructor
    // throws, nothing is kept and the next call tries again.
    static const TestPki pki;
    return pki;
}

// Made by the build (scripts/test_pki.sh into the build folder), so that the tests, the
// benchmarks and the local CDN share one maker of certificates.
TestPki::TestPki() : folder_(MARROWFELL_TEST_PKI_DIR), ca_bundle_(folder_ / "ca.pem") {
    for (const ServerIdentity identity :
         {ServerIdentity::Trusted, ServerIdentity::OtherHost, ServerIdentity::UntrustedAuthority})
        require_current(certificate_path(identity));
}

TestPki::~TestPki() = default;

std::filesystem::path TestPki::certificate_path(ServerIdentity identity) const {
    return folder_ / (std::string(file_stem(identity)) + ".pem");
}

std::filesystem::path TestPki::private_key_path(ServerIdentity identity) const {
    return folder_ / (std::string(file_stem(identity)) + ".key");
}

LoopbackServer::LoopbackServer(std::unique_ptr<httplib::Server> server, std::string scheme,
                               const Routes& routes)
    : server_(std::move(server)), scheme_(std::move(scheme)) {
    // The checks and the route callback come before the thread starts: when a constructor throws,
    // its own destructor does not run, and destroying a thread that was never joined would end the
    // whole process.
    check(server_->is_valid(), "server could not load its certificate");
    // A connection the client leaves open must not hold the destructor for long.
    server_->set_keep_alive_timeout(1);
    routes(*server_);
    port_ = server_->bind_to_any_port("127.0.0.1");
    check(port_ > 0, "no loopback port");
    // The socket already listens after binding; connections queue until the loop runs.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

LoopbackServer::~LoopbackServer() {
    // Raised before stop(), so that a handler asleep in wait_unless_stopping() notices at its next
    // look, about 10 ms later, and does not hold up the join for its full duration.
    stopping_.store(true);
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::url(std::string_view path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Sleeps in naps of 10 ms to look at the flag between them, so it can overrun a little: 25 ms
// takes three naps, about 30 ms.
bool sleep_unless(const std::atomic<bool>& stop, std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) {
        if (stop.load()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Looks once more, since the flag may have been set during the last nap, or the duration was
    // zero and the loop never ran.
    return !stop.load();
}

bool LoopbackServer::wait_unless_stopping(std::chrono::milliseconds duration) const {
    return sleep_unless(stopping_, duration);
}

// The temporary paths behind c_str() live until the server object is built, which is when the
// files are loaded.
TlsServer::TlsServer(const Routes& routes, ServerIdentity identity)
    : LoopbackServer(std::make_unique<httplib::SSLServer>(
                         TestPki::instance().certificate_path(identity).c_str(),
                         TestPki::instance().private_key_path(identity).c_str()),
                     "https", routes) {}

PlainServer::PlainServer(const Routes& routes)
    : LoopbackServer(std::make_unique<httplib::Server>(), "http", routes) {}

// With 100 bytes declared and a prefix of 10, the first call (offset 0) sends the 10 and the
// second (offset 10) returns false, leaving the client 90 short. The prefix must not be empty, or
// the offset would stay 0 and the drop would never come.
void respond_then_drop(httplib::Response& res, std::size_t declared, std::string prefix,
                       const char* content_type) {
    res.set_content_provider(
        declared, content_type,
        [prefix = std::move(prefix)](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset > 0) return false;  // ends the connection mid-body
            sink.write(prefix.data(), prefix.size());
            return true;
        });
}

void respond_with_trickle(httplib::Response& res, const LoopbackServer& server, std::string piece,
                          std::chrono::milliseconds interval, const char* content_type) {
    res.set_chunked_content_provider(content_type, [&server, piece = std::move(piece), interval](
                                                       std::size_t, httplib::DataSink& sink) {
        sink.write(piece.data(), piece.size());
        // The pause between pieces is also the way out: it gives false once the server is
        // stopping, and that ends the body.
        return server.wait_unless_stopping(interval);
    });
}

// The limit is tested only between pieces, so the body ends on a whole piece: with a limit of
// 100000, pieces go out at offsets 0 and 65536, and the call at 131072 finishes the body.
void EndlessBody::serve(httplib::Response& res, char byte, std::size_t give_up_after) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [this, piece = std::string(64 * 1024, byte), give_up_after](
                                         std::size_t offset, httplib::DataSink& sink) {
                                         if (offset >= give_up_after) {
                                             sink.done();
                                             return true;
                                         }
                                         // Counted before the write: the piece the client
                                         // leaves during was still offered to it.
                                         sent_ += piece.size();
                                         if (!sink.write(piece.data(), piece.size())) {
                                             // Set after the count was raised, so a test that sees
                                             // the flag also sees the last piece in sent().
                                             client_left_.store(true);
                                             return false;
                                         }
                                         return true;
                                     });
}

bool EndlessBody::wait_until_client_left(std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!client_left_.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return client_left_.load();
}

std::unique_ptr<PlainServer> counting_plain_server(std::atomic<int>& hits) {
    return std::make_unique<PlainServer>([&hits](httplib::Server& s) {
        s.Get(".*", [&hits](const httplib::Request&, httplib::Response& res) {
            // Counted before the answer is filled in, so a client holding its reply finds its own
            // request in the count.
            ++hits;
            res.set_content("plain", "text/plain");
        });
    });
}

http::HttpOptions trusting_test_authority() {
    http::HttpOptions options;
    options.extra_ca_bundle = TestPki::instance().ca_bundle_path().string();
    return options;
}

}  // namespace marrowfell::testing
