// A TLS server on 127.0.0.1 that hands each accepted connection to the test's own
// function, which writes the answer byte by byte as it likes: for answers that an HTTP
// server library will not give, such as header lines that trickle, or a chunked body
// that also declares a shorter length. Its certificate is TestPki's trusted one, so the
// options of trusting_test_authority() reach it.
//
// One request per connection: the connection is closed when the handler returns, so
// answers should say "Connection: close". Each connection runs the handler on its own
// thread; anything it shares with the test must be atomic or otherwise synchronised.
// The destructor shuts every connection down (a handler blocked in a read or write
// then returns) and joins the threads; a handler that waits should use
// wait_unless_stopping(). A write to a client that has gone fails (no SIGPIPE).
//
// Usage:
//   RawTlsServer server([&](RawTlsServer::Connection& c) {
//       c.read_request_head();
//       c.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
//   });
//   fetch(server.url("/"));
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace marrowfell::testing {

class RawTlsServer {
public:
    class Connection {
    public:
        explicit Connection(SSL* ssl) : ssl_(ssl) {}
        // The request head up to and including its blank line; what arrived so far
        // when the client goes first.
        std::string read_request_head();
        // Writes all of `bytes`; false once the client has gone.
        bool write(std::string_view bytes);

    private:
        SSL* ssl_;
    };
    using Handler = std::function<void(Connection&)>;

    explicit RawTlsServer(Handler handler);
    ~RawTlsServer();
    RawTlsServer(const RawTlsServer&) = delete;
    RawTlsServer& operator=(const RawTlsServer&) = delete;

    // "https://127.0.0.1:PORT" + path.
    std::string url(std::string_view path) const;
    // Sleeps for `duration`, or less when the server is being stopped; false then.
    bool wait_unless_stopping(std::chrono::milliseconds duration) const;
    // Answers with a head that never ends: the status line and "Content-Length: 7",
    // then one more header line every `interval` until the client goes or the server
    // stops.
    void trickle_head(Connection& connection, std::chrono::milliseconds interval) const;

private:
    struct ContextFree {
        void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    };

    void accept_loop();
    void serve(int socket);

    Handler handler_;
    std::unique_ptr<SSL_CTX, ContextFree> context_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex open_lock_;
    std::set<int> open_;                    // sockets of connections being served
    std::vector<std::thread> connections_;  // touched by the accept thread, then the destructor
    std::thread acceptor_;
};

}  // namespace marrowfell::testing
