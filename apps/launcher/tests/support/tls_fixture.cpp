#include "support/tls_fixture.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace marrowfell::testing {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct ExtFree {
    void operator()(X509_EXTENSION* ext) const { X509_EXTENSION_free(ext); }
};
struct FileClose {
    void operator()(FILE* file) const { std::fclose(file); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

Key make_key() {
    Key key(EVP_EC_gen("P-256"));  // fast to generate, unlike RSA
    check(key != nullptr, "key generation");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, ExtFree> ext(
        X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    check(ext != nullptr && X509_add_ext(cert, ext.get(), -1) == 1, "extension");
}

// Self-signed when issuer is null.
Cert make_certificate(const char* common_name, const char* subject_alt_names, EVP_PKEY* key,
                      X509* issuer, EVP_PKEY* issuer_key, bool authority, long serial) {
    Cert cert(X509_new());
    check(cert != nullptr, "allocation");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (authority) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        add_extension(cert.get(), signer, NID_subject_alt_name, subject_alt_names);
        add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    }
    check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0,
          "signing");
    return cert;
}

std::unique_ptr<FILE, FileClose> open_for_writing(const std::filesystem::path& path) {
    std::unique_ptr<FILE, FileClose> file(std::fopen(path.c_str(), "wb"));
    check(file != nullptr, "cannot write a certificate file");
    return file;
}

void write_certificate(const std::filesystem::path& path, X509* cert) {
    auto file = open_for_writing(path);
    check(PEM_write_X509(file.get(), cert) == 1, "writing a certificate");
}

void write_key(const std::filesystem::path& path, EVP_PKEY* key) {
    auto file = open_for_writing(path);
    check(PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "writing a key");
}

const char* file_stem(ServerIdentity identity) {
    switch (identity) {
        case ServerIdentity::Trusted:
            return "trusted";
        case ServerIdentity::OtherHost:
            return "other-host";
        case ServerIdentity::UntrustedAuthority:
            return "untrusted";
    }
    return "unknown";
}

}  // namespace

const TestPki& TestPki::instance() {
    static const TestPki pki;
    return pki;
}

TestPki::TestPki() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "marrowfell-pki-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr, "no temporary folder");
    folder_ = pattern;
    ca_bundle_ = folder_ / "test-authority.pem";

    const Key ca_key = make_key();
    const Cert ca = make_certificate("Marrowfell Test Authority", nullptr, ca_key.get(), nullptr,
                                     nullptr, true, 1);
    write_certificate(ca_bundle_, ca.get());

    const Key stranger_key = make_key();
    const Cert stranger = make_certificate("Untrusted Test Authority", nullptr, stranger_key.get(),
                                           nullptr, nullptr, true, 2);

    struct Leaf {
        ServerIdentity identity;
        const char* names;
        X509* issuer;
        EVP_PKEY* issuer_key;
    };
    const Leaf leaves[] = {
        {ServerIdentity::Trusted, "IP:127.0.0.1,DNS:localhost", ca.get(), ca_key.get()},
        {ServerIdentity::OtherHost, "DNS:other.invalid", ca.get(), ca_key.get()},
        {ServerIdentity::UntrustedAuthority, "IP:127.0.0.1,DNS:localhost", stranger.get(),
         stranger_key.get()},
    };
    long serial = 10;
    for (const Leaf& leaf : leaves) {
        const Key key = make_key();
        const Cert cert = make_certificate(file_stem(leaf.identity), leaf.names, key.get(),
                                           leaf.issuer, leaf.issuer_key, false, serial++);
        write_certificate(certificate_path(leaf.identity), cert.get());
        write_key(private_key_path(leaf.identity), key.get());
    }
}

TestPki::~TestPki() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::filesystem::path TestPki::certificate_path(ServerIdentity identity) const {
    return folder_ / (std::string(file_stem(identity)) + "-cert.pem");
}

std::filesystem::path TestPki::private_key_path(ServerIdentity identity) const {
    return folder_ / (std::string(file_stem(identity)) + "-key.pem");
}

LoopbackServer::LoopbackServer(std::unique_ptr<httplib::Server> server, std::string scheme,
                               const Routes& routes)
    : server_(std::move(server)), scheme_(std::move(scheme)) {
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
    stopping_.store(true);
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::url(std::string_view path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

bool sleep_unless(const std::atomic<bool>& stop, std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) {
        if (stop.load()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !stop.load();
}

bool LoopbackServer::wait_unless_stopping(std::chrono::milliseconds duration) const {
    return sleep_unless(stopping_, duration);
}

TlsServer::TlsServer(const Routes& routes, ServerIdentity identity)
    : LoopbackServer(std::make_unique<httplib::SSLServer>(
                         TestPki::instance().certificate_path(identity).c_str(),
                         TestPki::instance().private_key_path(identity).c_str()),
                     "https", routes) {}

PlainServer::PlainServer(const Routes& routes)
    : LoopbackServer(std::make_unique<httplib::Server>(), "http", routes) {}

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
        return server.wait_unless_stopping(interval);
    });
}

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
