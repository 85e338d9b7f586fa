/*
 * Checks the HTTP client by running real exchanges against local TLS, plain and raw servers, and
 * by calling its parsing, wording and stall-timing helpers directly with tables of inputs. An
 * exchange is started on a Session with a Recorder that collects its head, body and end; the
 * session's run drives it, and the assertions then read the Recorder. The session is handed the
 * Recorder by reference, so it has to stay alive until run returns. Failures are compared as whole
 * strings, because the wording shows which stage broke: building the request, sending it,
 * following redirects or reading the body. One test starts this same program again as a child,
 * since it needs a different library path.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http/curl_library.hpp"
#include "http/failure_text.hpp"
#include "http/session.hpp"
#include "http/stall_watch.hpp"
#include "http/url.hpp"
#include "platform/shared_library.hpp"
#include "support/child_process.hpp"
#include "support/loopback_cdn.hpp"
#include "support/raw_tls_server.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_fixture.hpp"

namespace marrowfell::http {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::LoopbackCdn;
using testing::PlainServer;
using testing::RawTlsServer;
using testing::ServerIdentity;
using testing::TlsServer;

// Records everything a session tells one exchange.
struct Recorder : ResponseListener {
    // Stays empty when no head was delivered, which is how a test tells a failure before the head
    // from one in the body.
    std::optional<ResponseHead> head;
    std::string body;
    // Counts the calls that mark the end of a batch of body bytes, not the on_body calls
    // themselves.
    int chunks = 0;
    // A count rather than a flag, so that an end reported twice shows up, as does one never
    // reported.
    int finished = 0;
    // Empty both before the end and after a success; only together with finished does it say that
    // an exchange went well.
    std::optional<std::string> failure;

    bool on_head(const ResponseHead& h) override {
        head = h;
        return true;
    }
    bool on_body(std::span<const std::uint8_t> bytes) override {
        // Appended, so the tests compare the whole body however it was split over calls.
        body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return true;
    }
    void on_chunk_end() override { ++chunks; }
    void on_finished(std::optional<std::string> f) override {
        ++finished;
        failure = std::move(f);
    }
};

// The server's certificate comes from a test authority that the system roots do not hold, so
// without this bundle a fetch fails before any head arrives. Tests add their limits to the
// returned options.
HttpOptions trusting(const TlsServer& server) {
    HttpOptions options;
    options.extra_ca_bundle = server.ca_bundle_path();
    return options;
}

// Runs a single exchange on a session of its own and returns what was recorded. The recorder is
// declared before the session, so it outlives it. Limits in the options therefore apply to this
// one exchange, and nothing such as a connection or a cookie carries over from an earlier fetch.
Recorder fetch(const HttpOptions& options, const std::string& url, Method method = Method::Get) {
    Recorder recorder;
    Result<Session> session = Session::create(options);
    EXPECT_TRUE(session.has_value());
    // The failed expectation is already noted; returning here keeps the session from being
    // dereferenced. The caller then gets an untouched recorder with finished at 0 and no failure
    // text.
    if (!session) return recorder;
    session->start(method, url, recorder);
    EXPECT_TRUE(session->run());
    EXPECT_EQ(recorder.finished, 1) << url;
    return recorder;
}

// Both ends of a range are inclusive, so "bytes 0-0/1" is one byte of one. A range must fit its
// total (199 does not fit in 150) and must not run backwards (9-5). A total of "*" is accepted as
// unknown, while leaving the total out altogether is refused, as is anything trailing the number.
TEST(ContentRange, ReadsSatisfiedByteRangesOnly) {
    const struct {
        std::string_view text;
        std::optional<ContentRange> expected;
    } rows[] = {
        {"bytes 100-199/200", ContentRange{100, 199, 200}},
        {"bytes 0-0/1", ContentRange{0, 0, 1}},
        {"bytes 5-9/*", ContentRange{5, 9, std::nullopt}},
        {"bytes */200", std::nullopt},  // what a 416 carries
        {"bytes 100-199/150", std::nullopt},
        {"bytes 9-5/20", std::nullopt},
        {"bytes 1-2", std::nullopt},
        {"items 1-2/3", std::nullopt},
        {"bytes -1-2/3", std::nullopt},
        {"bytes 1-2/3x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const std::optional<ContentRange> read = parse_content_range(row.text);
        // Once presence is known to match, a value that was read guarantees that the row has an
        // expected one to dereference below.
        ASSERT_EQ(read.has_value(), row.expected.has_value());
        if (!read) continue;
        EXPECT_EQ(read->first, row.expected->first);
        EXPECT_EQ(read->last, row.expected->last);
        EXPECT_EQ(read->total, row.expected->total);
    }
}

// The address is added in parentheses for the builder, request and redirect kinds when there is
// one. The body kind leaves it out even though it is passed here.
TEST(FailureText, WordsAndUrlPart) {
    EXPECT_EQ(failure_text(FailureKind::Builder, std::nullopt), "builder error");
    EXPECT_EQ(failure_text(FailureKind::Builder, "http://a/"), "builder error for url (http://a/)");
    EXPECT_EQ(failure_text(FailureKind::Request, "https://a/"),
              "error sending request for url (https://a/)");
    EXPECT_EQ(failure_text(FailureKind::Redirect, "https://a/"),
              "error following redirect for url (https://a/)");
    EXPECT_EQ(failure_text(FailureKind::Body, "https://a/"), "error decoding response body");
}

// Scheme and host are lowercased, an empty path becomes "/", dot segments are resolved (/a/../b
// gives /b) and the scheme's default port is dropped, while 8080 stays. Text without a scheme or a
// host gives no value. An ftp address still comes back: whether a scheme may be fetched is not
// decided here.
TEST(FailureText, UrlIsWrittenTheWayTheClientWritesIt) {
    const std::pair<std::string_view, std::optional<std::string>> rows[] = {
        {"HTTPS://CDN.Example.COM", "https://cdn.example.com/"},
        {"https://cdn.example.com:443/a/../b?x=1", "https://cdn.example.com/b?x=1"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
        {"ftp://host/file", "ftp://host/file"},
        {"not a url", std::nullopt},
        {"/latest.json", std::nullopt},
        {"https://", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [url, written] : rows) EXPECT_EQ(normalise_url(url), written) << url;
}

// One server with every route the failure table below needs.
class Routes : public ::testing::Test {
protected:
    // Runs once for all tests of the fixture. The plain server has to exist before the routes are
    // added, because the "to-plain" redirect embeds its address.
    static void SetUpTestSuite() {
        plain_ = testing::counting_plain_server(plain_hits_);
        cdn_ = std::make_unique<LoopbackCdn>();
        cdn_->put("file", "payload");
        cdn_->put("to-plain", Answer::redirect(plain_->url("/target"), 302));
        cdn_->put("loop", Answer::redirect("/loop", 302));
        // hops/N answers with a redirect to hops/N-1; hops/0 with the payload.
        cdn_->put("hops/0", "arrived", "text/plain");
        // Starting at hops/N costs N redirects, so hops/10 and hops/11 lie on either side of the
        // limit of ten that the tests check.
        for (int left = 1; left <= 11; ++left) {
            cdn_->put("hops/" + std::to_string(left),
                      Answer::redirect("/hops/" + std::to_string(left - 1), 307));
        }
        // This exchange gets as far as its body and fails there, so its expected text is the body
        // wording without an address.
        cdn_->put("drop", Answer::breaking_off(1000, std::string(100, 'x')));
    }
    static void TearDownTestSuite() {
        // Static members would otherwise live until the program exits; resetting them here ends
        // the servers with the suite, in the reverse order of their creation.
        cdn_.reset();
        plain_.reset();
    }

    static std::string url(std::string_view name) { return cdn_->url(name); }

    static inline std::unique_ptr<LoopbackCdn> cdn_;
    static inline std::unique_ptr<PlainServer> plain_;
    // Static because it is shared with a server that lives as long as the suite. It is not reset
    // between tests, so a check for zero covers the requests of all tests that ran before it too.
    static inline std::atomic<int> plain_hits_{0};
};

// The address in the text is the one where the exchange stopped, not always the one asked for. A
// redirect to plain http names the redirect's target. From hops/11 ten redirects lead to hops/1,
// whose own redirect would be the eleventh, so hops/1 is named. Input that is no absolute URL has
// no address to show, which leaves the bare "builder error".
TEST_F(Routes, FailureTextsByStage) {
    const std::string closed_port = "https://127.0.0.1:1/";
    const struct {
        std::string url;
        std::string expected;
    } rows[] = {
        {"not a url", "builder error"},
        {"/relative/path", "builder error"},
        {plain_->url("/direct"), "builder error for url (" + plain_->url("/direct") + ")"},
        {url("to-plain"), "builder error for url (" + plain_->url("/target") + ")"},
        {url("loop"), "error following redirect for url (" + url("loop") + ")"},
        {url("hops/11"), "error following redirect for url (" + url("hops/1") + ")"},
        {closed_port, "error sending request for url (" + closed_port + ")"},
        {url("drop"), "error decoding response body"},
    };
    for (const auto& row : rows) {
        const Recorder got = fetch(testing::trusting_test_authority(), row.url);
        EXPECT_EQ(got.failure, row.expected) << row.url;
    }
    // Matching text alone would not prove that the plain server was left alone. This covers both
    // ways to it, the direct request and the redirect.
    EXPECT_EQ(plain_hits_.load(), 0) << "a plain-http address was contacted";
}

// Going from hops/10 to hops/0 takes exactly ten redirects, the most that are followed; hops/11 in
// the table above is the first chain that fails.
TEST_F(Routes, FollowsTenRedirectsToTheFinalResponse) {
    const Recorder got = fetch(testing::trusting_test_authority(), url("hops/10"));
    EXPECT_EQ(got.failure, std::nullopt);
    ASSERT_TRUE(got.head.has_value());
    EXPECT_EQ(got.head->status, 200);
    EXPECT_EQ(got.body, "arrived");  // no byte of the redirects' own bodies
}

TEST_F(Routes, HeadReportsDeclaredLengthAfterRedirects) {
    const Recorder got = fetch(testing::trusting_test_authority(), url("hops/2"), Method::Head);
    ASSERT_TRUE(got.head.has_value());
    EXPECT_EQ(got.head->status, 200);
    // The 7 bytes of "arrived", taken from the final response rather than from a redirect, and
    // reported although a HEAD brings no body.
    EXPECT_EQ(got.head->content_length, 7u);
    EXPECT_EQ(got.body, "");
}

// The certificate is checked during the TLS handshake, before a request is sent, so the failure
// has the sending text and the server's "secret" never reaches the body. The bundle is supplied in
// both cases, so the refusal is not for want of that option.
TEST(HttpTrust, ServerCertificatesThatMustBeRefused) {
    for (const ServerIdentity identity :
         {ServerIdentity::OtherHost, ServerIdentity::UntrustedAuthority}) {
        TlsServer server(
            [](httplib::Server& s) {
                s.Get("/", [](const httplib::Request&, httplib::Response& res) {
                    res.set_content("secret", "text/plain");
                });
            },
            identity);
        const Recorder got = fetch(trusting(server), server.url("/"));
        EXPECT_EQ(got.failure, "error sending request for url (" + server.url("/") + ")");
        EXPECT_EQ(got.body, "");
    }
}

// libcurl and OpenSSL both know variables that name trusted roots; none may widen
// what the launcher trusts.
TEST(HttpTrust, EnvironmentCannotAddAnAuthority) {
    TlsServer server([](httplib::Server& s) {
        s.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("secret", "text/plain");
        });
    });
    const std::string authority = server.ca_bundle_path();
    // SSL_CERT_DIR names a folder, not a file, hence the parent of the bundle.
    const std::string folder = std::filesystem::path(authority).parent_path().string();
    const char* names[] = {"SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE"};
    std::vector<std::optional<std::string>> saved;
    for (const char* name : names) {
        const char* old = std::getenv(name);
        // Copied into a string because the pointer from getenv may stop being valid once setenv
        // changes the variable. An unset variable is kept apart from one set to an empty value.
        saved.push_back(old ? std::optional<std::string>(old) : std::nullopt);
    }
    // Set before fetch, which creates the session, so the variables are in place for every step
    // that might read them.
    setenv("SSL_CERT_FILE", authority.c_str(), 1);
    setenv("SSL_CERT_DIR", folder.c_str(), 1);
    setenv("CURL_CA_BUNDLE", authority.c_str(), 1);

    // Default options name no extra bundle, so only the environment could make this server
    // trusted.
    const Recorder got = fetch(HttpOptions{}, server.url("/"));

    // The environment belongs to the whole process, so it is put back before the result is
    // checked. Variables that were unset are removed, not set to empty.
    for (std::size_t i = 0; i < saved.size(); ++i) {
        if (saved[i])
            setenv(names[i], saved[i]->c_str(), 1);
        else
            unsetenv(names[i]);
    }
    EXPECT_EQ(got.failure, "error sending request for url (" + server.url("/") + ")");
}

// The extra authority must be added to the system roots and must not replace them, or ordinary
// sites would stop being trusted when it is given.
TEST(HttpTrust, ExtraBundleIsAddedToTheSystemRoots) {
    const std::string authority = testing::TestPki::instance().ca_bundle_path().string();
    const Result<TrustedRoots> roots = trusted_roots_with(authority);
    ASSERT_TRUE(roots.has_value());
    const std::string extra = testing::read_file(authority);
    // The system roots as libcurl was built to find them: its folder when it has one,
    // else its bundle, read ahead of the extra certificates.
    ASSERT_NE(curl_library(), nullptr);
    const curl_version_info_data* info = curl().version_info(CURLVERSION_NOW);
    // With a folder, the system roots stay on disk and the PEM text holds the extra certificates
    // alone. Without one, both sets are joined in the PEM text and the folder is left empty.
    if (info->capath != nullptr && std::filesystem::is_directory(info->capath)) {
        EXPECT_EQ(roots->system_folder, info->capath);
        EXPECT_EQ(roots->pem, extra);
    } else {
        const std::string system = testing::read_file(info->cainfo);
        // Every string starts with an empty one, so an empty bundle would make the starts_with
        // check below pass without proving anything.
        ASSERT_FALSE(system.empty());
        EXPECT_TRUE(roots->system_folder.empty());
        EXPECT_TRUE(roots->pem.starts_with(system));
        EXPECT_TRUE(roots->pem.ends_with(extra));
    }

    testing::TempDir dir;
    testing::write_file(dir / "empty.pem", "");
    // A bundle that holds nothing is an error just like one that cannot be read, so a wrong
    // setting is reported instead of silently falling back to the system roots.
    EXPECT_EQ(trusted_roots_with((dir / "empty.pem").string()).error().message, "builder error");
    EXPECT_EQ(trusted_roots_with((dir / "missing.pem").string()).error().message, "builder error");
    HttpOptions broken;
    broken.extra_ca_bundle = (dir / "missing.pem").string();
    // The same error has to surface when a session is created, before any exchange can start.
    EXPECT_EQ(Session::create(broken).error().message, "builder error");
}

// The first answer sets a cookie and redirects to /echo, which records the header names it
// receives. A client that kept cookies would send that one on the second request, where it would
// be seen.
TEST(HttpSession, SendsNoHeaderUserAgentOrCookieOfItsOwn) {
    // The handler fills the set on a server thread while the test reads it on its own, so both
    // take this lock.
    std::mutex seen_lock;
    std::set<std::string> seen;
    TlsServer server([&](httplib::Server& s) {
        s.Get("/set-cookie", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "session=1; Path=/");
            res.set_redirect("/echo", 302);
        });
        s.Get("/echo", [&](const httplib::Request& req, httplib::Response& res) {
            const std::lock_guard<std::mutex> hold(seen_lock);
            for (const auto& [name, value] : req.headers) seen.insert(name);
            res.set_content("ok", "text/plain");
        });
    });
    const Recorder got = fetch(trusting(server), server.url("/set-cookie"));
    EXPECT_EQ(got.failure, std::nullopt);
    const std::lock_guard<std::mutex> hold(seen_lock);
    // What remains is the client library's bare minimum (httplib adds the peer fields).
    for (const std::string& name : seen) {
        EXPECT_TRUE(name == "Host" || name == "Accept" || name.starts_with("REMOTE_") ||
                    name.starts_with("LOCAL_"))
            << name;
    }
    // With no names recorded the loop above would pass without checking anything; finding Host
    // proves that /echo was reached.
    EXPECT_EQ(seen.count("Host"), 1u);
}

// The provider is called with the number of bytes sent so far: offsets 0 to 4 write one byte each,
// and offset 5 ends the body. With chunked encoding no length is declared, so content_length must
// be empty rather than 0.
TEST(HttpSession, BodyArrivesInChunksWithoutDeclaredLength) {
    TlsServer server([&](httplib::Server& s) {
        s.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [&](std::size_t offset, httplib::DataSink& sink) {
                                                 if (offset >= 5) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 sink.write("x", 1);
                                                 // The result of the wait is also the provider's
                                                 // result, and httplib breaks the response off when
                                                 // that is false.
                                                 return server.wait_unless_stopping(30ms);
                                             });
        });
    });
    const Recorder got = fetch(trusting(server), server.url("/slow"));
    EXPECT_EQ(got.failure, std::nullopt);
    EXPECT_EQ(got.head->content_length, std::nullopt);
    EXPECT_EQ(got.body, "xxxxx");
    EXPECT_GE(got.chunks, 2);  // pieces 30 ms apart cannot all come in one pass
    // Five writes bring at most five batches; neighbouring ones may be merged, so the exact count
    // is left open.
    EXPECT_LE(got.chunks, 5);
}

// A server that stops talking: the stall limit ends the exchange with the text of
// the stage it interrupted. The handlers wait until the server is destroyed, so only
// the limit can end these exchanges.
TEST(HttpTimeLimits, StallBeforeHeadAndInBody) {
    TlsServer server([&](httplib::Server& s) {
        s.Get("/no-head", [&](const httplib::Request&, httplib::Response& res) {
            server.wait_unless_stopping(10min);
            res.set_content("late", "text/plain");
        });
        s.Get("/stalled-body", [&](const httplib::Request&, httplib::Response& res) {
            // Declares 100 bytes but sends 10 and then waits, so the client has a head and part of
            // the body when the limit strikes.
            res.set_content_provider(100, "application/octet-stream",
                                     [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset == 0) {
                                             sink.write("0123456789", 10);
                                             return true;
                                         }
                                         return server.wait_unless_stopping(10min);
                                     });
        });
    });
    HttpOptions options = trusting(server);
    options.stall_timeout = 1s;

    Result<Session> session = Session::create(options);
    ASSERT_TRUE(session.has_value());
    // Both exchanges share one session and one run, so this also shows that one stalling does not
    // keep the other from ending with its own text. The recorders are declared after the session
    // but are still alive throughout run.
    Recorder no_head, stalled;
    session->start(Method::Get, server.url("/no-head"), no_head);
    session->start(Method::Get, server.url("/stalled-body"), stalled);
    // The result is true although both exchanges fail: their failures go to the listeners, and
    // false is what a run gives when it was asked to stop.
    EXPECT_TRUE(session->run());

    EXPECT_EQ(no_head.failure, "error sending request for url (" + server.url("/no-head") + ")");
    EXPECT_EQ(stalled.failure, "error decoding response body");
    // Bytes that came before the stall have already been delivered and stay with the listener, so
    // a failed exchange can leave a partial body.
    EXPECT_EQ(stalled.body, "0123456789");
}

// A byte arrives about every 100 ms, and the stall limit of 10 s cannot pass before the total
// limit of 1 s, so only the total limit can end this exchange.
TEST(HttpTimeLimits, TotalLimitEndsATrickle) {
    TlsServer server([&](httplib::Server& s) {
        s.Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
            testing::respond_with_trickle(res, server, "x", 100ms);
        });
    });
    HttpOptions options = trusting(server);
    options.stall_timeout = 10s;  // never silent long enough for this one
    options.total_timeout = 1s;
    const Recorder got = fetch(options, server.url("/trickle"));
    EXPECT_EQ(got.failure, "error decoding response body");
    // Shows that the limit struck while the body was arriving, not before the head.
    EXPECT_FALSE(got.body.empty());
}

// The body is held to max_body_bytes and to its declared length, counted as it arrives;
// a HEAD only reports what is declared.
TEST(HttpBodyLimits, BodyEndsAtItsLimit) {
    constexpr std::size_t kLimit = 1000;
    TlsServer server([](httplib::Server& s) {
        // /chunked/N: N bytes without a declared length; /declared/N: N bytes declared.
        s.Get(R"(/chunked/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            const std::string body(std::stoul(req.matches[1]), 'x');
            res.set_chunked_content_provider("application/octet-stream",
                                             [body](std::size_t offset, httplib::DataSink& sink) {
                                                 // The first call writes all N bytes at once; the
                                                 // next one comes with offset N and ends the body.
                                                 if (offset == 0)
                                                     sink.write(body.data(), body.size());
                                                 else
                                                     sink.done();
                                                 return true;
                                             });
        });
        s.Get(R"(/declared/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "text/plain");
        });
    });
    // Declares 10 bytes and sends 100: the body is the 10 declared bytes, the rest is
    // not read.
    RawTlsServer longer([](RawTlsServer::Connection& c) {
        c.read_request_head();
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n" +
                std::string(100, 'y'));
    });
    HttpOptions options = trusting(server);
    options.max_body_bytes = kLimit;
    // Going over the limit has the same wording as a broken body, so callers cannot tell the two
    // apart by the text.
    const std::optional<std::string> body_failure = "error decoding response body";
    // The limit itself is allowed: 1000 bytes pass and 1001 fail. For /declared/1001 the length
    // already tells, while for /chunked/1001 only counting the bytes as they come can. The HEAD of
    // 5000 passes because no body follows it.
    const struct {
        std::string url;
        Method method;
        std::optional<std::string> failure;
    } rows[] = {
        {server.url("/chunked/1000"), Method::Get, std::nullopt},
        {server.url("/chunked/1001"), Method::Get, body_failure},
        {server.url("/declared/1000"), Method::Get, std::nullopt},
        {server.url("/declared/1001"), Method::Get, body_failure},
        {server.url("/declared/5000"), Method::Head, std::nullopt},
        {longer.url("/"), Method::Get, std::nullopt},
    };
    for (const auto& row : rows) {
        const Recorder got = fetch(options, row.url, row.method);
        EXPECT_EQ(got.failure, row.failure) << row.url;
        // Holds for the failing rows as well: bytes past the limit must not reach the listener
        // before the failure does.
        EXPECT_LE(got.body.size(), kLimit) << row.url;
    }
    EXPECT_EQ(fetch(options, server.url("/declared/5000"), Method::Head).head->content_length,
              5000u);
    EXPECT_EQ(fetch(options, server.url("/declared/1001")).body, "");  // not a byte read
    EXPECT_EQ(fetch(options, longer.url("/")).body, std::string(10, 'y'));
}

// The stall rule over time, for a stall time of 10 s: the deadline is 10 s after the
// oldest of the newest 1024 bytes arrived, or after the start while fewer have come.
TEST(StallWatch, DeadlineFollowsTheNewestKibibyte) {
    using Clock = StallWatch::Clock;
    using std::chrono::seconds;
    // Two arrivals of 600 bytes make 1200; the newest 1024 are the 600 from second 2 and 424 from
    // second 1, so the deadline is 1 + 10 = 11 s. With 512 bytes at seconds 1, 2 and 3 the newest
    // 1024 begin at second 2, giving 12 s. After a burst of 4096, five single bytes still leave
    // 1019 of the burst in the window, so it stays at 11 s.
    const struct {
        const char* name;
        std::vector<std::pair<seconds, std::uint64_t>> arrivals;
        seconds deadline;
    } rows[] = {
        {"nothing", {}, 10s},
        {"less than 1 KiB", {{1s, 1023}}, 10s},
        {"1 KiB at once", {{3s, 1024}}, 13s},
        {"the first arrival holds the oldest byte", {{1s, 600}, {2s, 600}}, 11s},
        {"older bytes drop out", {{1s, 512}, {2s, 512}, {3s, 512}}, 12s},
        {"a trickle after a burst does not move it",
         {{1s, 4096}, {2s, 1}, {4s, 1}, {6s, 1}, {8s, 1}, {9s, 1}},
         11s},
        {"empty arrivals do not count", {{1s, 2048}, {5s, 0}}, 11s},
    };
    // All times are made up and passed in, so the table needs no waiting and does not depend on
    // the machine's speed.
    const Clock::time_point start{};
    for (const auto& row : rows) {
        StallWatch watch(10s, 1024);
        watch.restart(start);
        for (const auto& [at, bytes] : row.arrivals) watch.add(start + at, bytes);
        EXPECT_EQ(watch.deadline(), start + row.deadline) << row.name;
        // A restart forgets the arrivals: 20 s plus the stall time gives 30 s, with nothing
        // carried over from the row.
        watch.restart(start + 20s);
        EXPECT_EQ(watch.deadline(), start + 30s) << row.name;
    }
}

// Trickles that a clock restarted at every byte would never end: a body of a byte every
// 200 ms, and a head whose lines come as slowly. A slow body that brings more than
// 1 KiB each second still finishes.
TEST(HttpTimeLimits, TricklesStallAndSlowBodiesFinish) {
    // At a byte every 200 ms about 5 bytes come in a second, far below 1 KiB, so the deadline
    // stays 1 s after the start. The slow body sends 2048 bytes four times, 400 ms apart; each
    // piece fills the window anew and moves the deadline on, although the whole takes longer than
    // the stall time.
    TlsServer server([&](httplib::Server& s) {
        s.Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
            testing::respond_with_trickle(res, server, "x", 200ms);
        });
        s.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain",
                                             [&](std::size_t offset, httplib::DataSink& sink) {
                                                 if (offset >= 8192) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 sink.write(std::string(2048, 's').data(), 2048);
                                                 return server.wait_unless_stopping(400ms);
                                             });
        });
    });
    // The handler refers to the server that is being constructed. That works because it runs only
    // for a connection, and the first one is made after the constructor has returned.
    RawTlsServer trickling_head([&](RawTlsServer::Connection& c) {
        c.read_request_head();
        trickling_head.trickle_head(c, 200ms);
    });
    HttpOptions options = trusting(server);
    options.stall_timeout = 1s;
    options.total_timeout = 10s;  // ends a trickle the stall rule missed, with the same text

    Result<Session> session = Session::create(options);
    ASSERT_TRUE(session.has_value());
    Recorder trickle, head, slow;
    session->start(Method::Get, server.url("/trickle"), trickle);
    session->start(Method::Get, trickling_head.url("/"), head);
    session->start(Method::Get, server.url("/slow"), slow);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(session->run());
    // The total limit would give the same text, so only the time tells which rule ended the
    // trickles: 5 s lies between the stall time of 1 s and the total of 10 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s)
        << "a trickle outlived the stall time";

    EXPECT_EQ(trickle.failure, "error decoding response body");
    EXPECT_GE(trickle.body.size(), 3u);  // bytes kept coming, a few per stall time
    EXPECT_EQ(head.failure, "error sending request for url (" + trickling_head.url("/") + ")");
    // Some lines of the head did arrive, but a head is handed over only when complete, so the
    // listener saw none and the failure is the sending one.
    EXPECT_EQ(head.head, std::nullopt);
    EXPECT_EQ(slow.failure, std::nullopt);
    EXPECT_EQ(slow.body, std::string(8192, 's'));
}

// Stopping differs from failing: run returns false and the listener is not told of an end, so
// whoever owns it must not wait for on_finished after a stop.
TEST(HttpSession, StopAbandonsOpenExchanges) {
    // Written by the server's handler thread and polled by the stopper thread, hence atomic.
    std::atomic<bool> asked = false;
    TlsServer server([&](httplib::Server& s) {
        s.Get("/never", [&](const httplib::Request&, httplib::Response&) {
            asked = true;
            server.wait_unless_stopping(10min);
        });
    });
    Result<Session> session = Session::create(trusting(server));
    ASSERT_TRUE(session.has_value());
    Recorder never;
    session->start(Method::Get, server.url("/never"), never);
    std::stop_source stop;
    // Stopped once the exchange is open at the server's end.
    std::thread stopper([&] {
        // The time limit keeps the test from hanging if the request never reaches the server; the
        // stop is then requested anyway and the check of asked reports the cause.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!asked && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        stop.request_stop();
    });
    EXPECT_FALSE(session->run(stop.get_token()));
    // Joined before the locals it refers to go out of scope; destroying a thread that is still
    // joinable would end the program.
    stopper.join();
    EXPECT_TRUE(asked);
    EXPECT_EQ(never.finished, 0);
}

// Without a usable libcurl the launcher still starts, and network calls fail with
// the text of a client that cannot be built. Checked in a copy of this program
// started with a library path that holds a libcurl that is no library at all.
TEST(HttpLibrary, MissingLibraryFailsLikeAClientThatCannotBeBuilt) {
    // The variable tells the two roles apart: without it this is the parent, which prepares and
    // starts the child; with it this is the child, which runs the checks at the end. It also keeps
    // the child from starting another one.
    if (std::getenv("MARROWFELL_TEST_BROKEN_LIBCURL") == nullptr) {
        testing::TempDir temp;
        testing::write_file(temp / platform::curl_library_name(), "not a shared library");
        // The dynamic loader reads LD_LIBRARY_PATH when a program starts, so changing it here
        // affects the child and not this process.
        setenv("LD_LIBRARY_PATH", temp.path().c_str(), 1);
        setenv("MARROWFELL_TEST_BROKEN_LIBCURL", "1", 1);
        testing::ChildProcess child(std::filesystem::read_symlink("/proc/self/exe"),
                                    {"--gtest_filter=HttpLibrary.*"});
        // Removed once the child has been constructed, so that the parent's later tests do not
        // take themselves for the child.
        unsetenv("LD_LIBRARY_PATH");
        unsetenv("MARROWFELL_TEST_BROKEN_LIBCURL");
        // The folder with the false library is declared before the child and is still there while
        // the child runs.
        const std::optional<int> status = child.wait_for_exit(60s);
        ASSERT_TRUE(status.has_value());
        // GoogleTest exits with a status other than 0 when a test fails, so this carries the
        // child's checks over to the parent; WIFEXITED rules out an end by a signal.
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "child status " << *status;
        return;
    }
    EXPECT_EQ(curl_library(), nullptr);
    const Result<Session> session = Session::create(HttpOptions{});
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().message, failure_text(FailureKind::Builder, std::nullopt));
    // Reading an address needs the library too, so even a valid one gives no value here; callers
    // must not take an empty result as proof that the address is malformed.
    EXPECT_EQ(normalise_url("https://example.com/"), std::nullopt);
}

}  // namespace
}  // namespace marrowfell::http
