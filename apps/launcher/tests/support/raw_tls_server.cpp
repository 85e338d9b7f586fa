/*
 * Accepts TLS connections on a loopback port and runs the handler for each on a thread of its own.
 * The constructor listens before it starts the accept thread, so a client can connect as soon as
 * it returns. accept_loop() enters each socket in open_ and starts serve(), which does the
 * handshake, calls the handler and takes the socket out again. The destructor depends on its
 * order: stop flag, accept thread, open sockets, connection threads, listener.
 */
#include "support/raw_tls_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

#include "support/tls_fixture.hpp"

namespace marrowfell::testing {
namespace {

struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("raw TLS server: ") + what);
}

}  // namespace

std::string RawTlsServer::Connection::read_request_head() {
    std::string head;
    // Reading one byte per call stops exactly at the blank line, and whatever follows the head is
    // left unread.
    char byte = 0;
    while (!head.ends_with("\r\n\r\n") && SSL_read(ssl_, &byte, 1) == 1) head += byte;
    return head;
}

bool RawTlsServer::Connection::write(std::string_view bytes) {
    while (!bytes.empty()) {
        // If a call takes 4 of 10 bytes, remove_prefix leaves the other 6 for the next round.
        // Empty input returns true without a call to SSL_write.
        const int written = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

RawTlsServer::RawTlsServer(Handler handler)
    : handler_(std::move(handler)), context_(SSL_CTX_new(TLS_server_method())) {
    check(context_ != nullptr, "no TLS context");
    const TestPki& pki = TestPki::instance();
    check(SSL_CTX_use_certificate_file(context_.get(),
                                       pki.certificate_path(ServerIdentity::Trusted).c_str(),
                                       SSL_FILETYPE_PEM) == 1 &&
              SSL_CTX_use_PrivateKey_file(context_.get(),
                                          pki.private_key_path(ServerIdentity::Trusted).c_str(),
                                          SSL_FILETYPE_PEM) == 1,
          "cannot load the certificate");

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(listener_ >= 0, "no socket");
    // sin_port stays 0, so the kernel picks a free port at bind. getsockname then puts that port
    // into address, in network byte order.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    check(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
              ::listen(listener_, 16) == 0 &&
              ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0,
          "no loopback port");
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

RawTlsServer::~RawTlsServer() {
    stopping_.store(true);
    // Joined first, so that no connection is added while open_ and connections_ are walked below.
    acceptor_.join();
    {
        const std::lock_guard<std::mutex> hold(open_lock_);
        // shutdown wakes a blocked read or write but leaves the descriptor to serve(), which
        // erases and closes it under this same lock. Without the lock, the number could be closed
        // and reused before this call.
        for (const int socket : open_) ::shutdown(socket, SHUT_RDWR);
    }
    // The lock is released by now, because each serve() needs it to finish.
    for (std::thread& connection : connections_) connection.join();
    ::close(listener_);
}

std::string RawTlsServer::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

bool RawTlsServer::wait_unless_stopping(std::chrono::milliseconds duration) const {
    return sleep_unless(stopping_, duration);
}

void RawTlsServer::trickle_head(Connection& connection, std::chrono::milliseconds interval) const {
    bool open = connection.write("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n");
    for (int line = 0; open && wait_unless_stopping(interval); ++line) {
        open = connection.write("X-Line-" + std::to_string(line) + ": 1\r\n");
    }
}

void RawTlsServer::accept_loop() {
    while (!stopping_.load()) {
        pollfd waiting{listener_, POLLIN, 0};
        // The 20 ms timeout bounds how long a stop waits for this thread, since stopping_ is read
        // again after each poll.
        if (::poll(&waiting, 1, 20) <= 0) continue;
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) continue;
        const std::lock_guard<std::mutex> hold(open_lock_);
        // Entered before the thread starts, so that serve() cannot erase the socket before it is
        // in the set.
        open_.insert(socket);
        connections_.emplace_back([this, socket] { serve(socket); });
    }
}

void RawTlsServer::serve(int socket) {
    // A write to a client that has gone raises SIGPIPE on the writing thread; blocked
    // here, the write fails with EPIPE instead and the signal dies with the thread.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    {
        // The inner block frees the SSL object before its socket is closed. SSL_set_fd does not
        // hand over ownership of the socket, so the close at the end is the only one.
        const std::unique_ptr<SSL, SslFree> ssl(SSL_new(context_.get()));
        // A failed handshake skips the handler but still reaches the clean-up below.
        if (ssl != nullptr && SSL_set_fd(ssl.get(), socket) == 1 && SSL_accept(ssl.get()) == 1) {
            Connection connection(ssl.get());
            handler_(connection);
            SSL_shutdown(ssl.get());
        }
    }
    const std::lock_guard<std::mutex> hold(open_lock_);
    open_.erase(socket);
    ::close(socket);
}

}  // namespace marrowfell::testing
