/*
 * Runs the manifest check against servers on the loopback interface and compares its outcome,
 * usually the complete error text, with what is expected. The unsigned cases share one CDN whose
 * replies are set up once for the suite, while the signed cases build a CDN per test and replace
 * its manifest and signature as they go. Time and size limits need replies that misbehave while
 * being sent, so those tests install their own handlers on a TLS server. Request counters on the
 * servers show what was, or was not, fetched along the way.
 */
#include "app/update_check.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "runtime/runtime.hpp"
#include "support/loopback_cdn.hpp"
#include "support/minisign_key.hpp"
#include "support/tls_fixture.hpp"

namespace marrowfell::app {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::EndlessBody;
using testing::LoopbackCdn;
using testing::PlainServer;
using testing::ServerIdentity;
using testing::TlsServer;

// Has a client and no launcher, so every test that accepts it also accepts a missing launcher.
// Tests look for the version 1.2.3, and one replaces that text to forge a manifest.
constexpr std::string_view kManifest =
    R"({"client": {"version": "1.2.3", "macos-x64": {"url": "https://cdn.example/c.zst"}},)"
    R"( "updated": "2024-05-01"})";

TEST(ManifestUrl, CacheBustingNumberIsWholeUnixSeconds) {
    using std::chrono::system_clock;
    // The 999 ms are dropped, not rounded up to 1700000001. A clock at the epoch gives 0, and so
    // does one a day before it: a negative number never reaches the address.
    const struct {
        system_clock::time_point now;
        std::string expected;
    } rows[] = {
        {system_clock::time_point{1'700'000'000s + 999ms},
         "https://cdn.example/latest.json?nocache=1700000000"},
        {system_clock::time_point{}, "https://cdn.example/latest.json?nocache=0"},
        {system_clock::time_point{-86'400s}, "https://cdn.example/latest.json?nocache=0"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(manifest_url("https://cdn.example", row.now), row.expected);
}

// Tests of the unsigned check. They share the servers and only read from them, so their order does
// not matter.
class UpdateCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The plain server has to exist before the replies are registered, because the "to-plain"
        // redirect contains its address.
        plain_ = testing::counting_plain_server(plain_hits_);
        cdn_ = std::make_unique<LoopbackCdn>();
        const std::string json = "application/json";
        cdn_->put("latest.json", std::string(kManifest), json);
        cdn_->put("unsized", Answer::unsized(std::string(kManifest), json));
        // The bytes FF and FE cannot occur in UTF-8 but are ordinary letters in Latin-1. The label
        // names Latin-1 so that the test can tell whether the check goes by it.
        cdn_->put("bad-utf8", "{\"client\": {\"version\": \"1.\xff\xfe.0\"}, \"updated\": \"x\"}",
                  "application/json; charset=latin1");
        cdn_->put("empty", "", json);
        cdn_->put("html", "<html><body>Maintenance</body></html>", "text/html");
        // These replies carry a good manifest, so a check that overlooked the status would succeed
        // and be noticed.
        for (const int code : {404, 503, 599})
            cdn_->put("status/" + std::to_string(code),
                      Answer::status_with(code, std::string(kManifest), json));
        for (const int code : {204, 304})
            cdn_->put("status/" + std::to_string(code), Answer::status_only(code));
        cdn_->put("to-plain", Answer::redirect(plain_->url("/latest.json"), 302));
        // Redirects to itself, so following it can end only at the client's own redirect limit.
        cdn_->put("loop", Answer::redirect("/loop", 302));
        // The text stops inside an object. The expected message is about reading the body, not
        // about JSON, so the break must be noticed before parsing.
        cdn_->put("drop", Answer::breaking_off(500, "{\"client\":", json));
    }
    static void TearDownTestSuite() {
        cdn_.reset();
        plain_.reset();
    }

    static http::HttpOptions options() { return testing::trusting_test_authority(); }

    // Static because SetUpTestSuite runs without a fixture object, while each test gets a new one.
    // TearDownTestSuite frees both servers instead of leaving them to the end of the process.
    static inline std::unique_ptr<LoopbackCdn> cdn_;
    static inline std::unique_ptr<PlainServer> plain_;
    // Atomic because the server may count on its own thread while a test reads the value.
    static inline std::atomic<int> plain_hits_{0};
};

TEST_F(UpdateCheck, ReadsTheManifestFromTheRequestAddress) {
    const std::string url =
        manifest_url(cdn_->base_url(), std::chrono::system_clock::time_point{1'700'000'123s});
    // This test runs the check inside a runtime's block_on; the others call it directly from the
    // test thread, so both ways of calling are covered.
    const auto runtime = *runtime::Runtime::create();
    const Result<LatestVersions> result =
        runtime->block_on([&] { return check_for_updates(url, options()); });
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->client.version, "1.2.3");
    EXPECT_FALSE(result->launcher.has_value());  // absent launcher is still a success
    // The query seen by the server proves that the cache-busting number was sent, not merely put
    // into the string.
    EXPECT_EQ(cdn_->last_query("latest.json"), "nocache=1700000123");
}

// With no length announced, the reader has to go on to the end of the body and must not take the
// missing length for an empty or broken reply.
TEST_F(UpdateCheck, BodyWithoutDeclaredLength) {
    const Result<LatestVersions> result = check_for_updates(cdn_->url("unsized"), options());
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->client.version, "1.2.3");
}

TEST_F(UpdateCheck, InvalidUtf8BecomesReplacementCharacters) {
    const Result<LatestVersions> result = check_for_updates(cdn_->url("bad-utf8"), options());
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // EF BF BD is U+FFFD in UTF-8. Each bad byte becomes one replacement character, and the label
    // latin1 has no influence.
    EXPECT_EQ(result->client.version, "1.\xEF\xBF\xBD\xEF\xBF\xBD.0");
}

TEST_F(UpdateCheck, FailureMessages) {
    const auto status = [](std::string_view code_and_phrase) {
        return "CDN returned HTTP " + std::string(code_and_phrase) + " - server may be unavailable";
    };
    // 204 counts as success, so its empty body gets as far as the parser and fails there like
    // "empty"; 304 does not, and fails by its status. 599 has no standard phrase, hence the
    // placeholder text. In "to-plain" the message names the address redirected to, in "loop" the
    // CDN's own.
    const struct {
        std::string name;
        std::string expected;
    } rows[] = {
        {"empty", "Invalid response from CDN: EOF while parsing a value at line 1 column 0"},
        {"status/204", "Invalid response from CDN: EOF while parsing a value at line 1 column 0"},
        {"html", "Invalid response from CDN: expected value at line 1 column 1"},
        {"status/304", status("304 Not Modified")},
        {"status/404", status("404 Not Found")},
        {"status/503", status("503 Service Unavailable")},
        {"status/599", status("599 <unknown status code>")},
        {"to-plain", "builder error for url (" + plain_->url("/latest.json") + ")"},
        {"loop", "error following redirect for url (" + cdn_->url("loop") + ")"},
        {"drop", "error decoding response body"},
    };
    for (const auto& row : rows) {
        const Result<LatestVersions> result = check_for_updates(cdn_->url(row.name), options());
        ASSERT_FALSE(result.has_value()) << row.name;
        EXPECT_EQ(result.error().message, row.expected) << row.name;
    }
    // The http address was refused before any request went out; the right error text alone would
    // not prove that.
    EXPECT_EQ(plain_hits_.load(), 0);
}

TEST(UpdateCheckTrust, RefusedCertificates) {
    // The identity is fixed when the server is built, so each one gets a CDN of its own. Both are
    // refused in the sending stage, before a manifest could be read, and the message does not tell
    // the two apart.
    for (const ServerIdentity identity :
         {ServerIdentity::OtherHost, ServerIdentity::UntrustedAuthority}) {
        LoopbackCdn cdn(identity);
        cdn.put("latest.json", std::string(kManifest), "application/json");
        const std::string url = cdn.url("latest.json");
        EXPECT_EQ(check_for_updates(url, testing::trusting_test_authority()).error().message,
                  "error sending request for url (" + url + ")");
    }
}

// A CDN that accepts the connection and never answers, and one that trickles for
// ever: the check ends at its limits (lowered here) with the text of the stage.
TEST(UpdateCheckTimeLimits, SilentAndEndlessServers) {
    // The handlers refer to `server` while it is still being constructed. That works because they
    // run only when a request arrives, after construction.
    TlsServer server([&](httplib::Server& s) {
        s.Get("/silent", [&](const httplib::Request&, httplib::Response&) {
            // Far longer than the client's limit, so the client is the one to give up; the wait
            // also ends when the server stops, or the test would hang on its way out.
            server.wait_unless_stopping(10min);
        });
        s.Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
            testing::respond_with_trickle(res, server, " ", 100ms, "application/json");
        });
    });
    http::HttpOptions options;
    options.extra_ca_bundle = server.ca_bundle_path();
    // No header ever arrives, so the one-second stall limit ends the check while it is still
    // sending the request.
    options.stall_timeout = 1s;
    EXPECT_EQ(check_for_updates(server.url("/silent"), options).error().message,
              "error sending request for url (" + server.url("/silent") + ")");
    // A byte every 100 ms never counts as a stall, and at 30 s that limit is out of reach anyway.
    // Only the total of 1 s can end this check, and it does so in the body, hence the other text.
    options.stall_timeout = 30s;
    options.total_timeout = 1s;
    EXPECT_EQ(check_for_updates(server.url("/endless"), options).error().message,
              "error decoding response body");
}

// The signed comment in minisign's usual form. The number after "timestamp:" is the signing time
// that the check reports and compares with the newest one accepted.
constexpr std::string_view kSignedAt = "timestamp:1700000000\tfile:latest.json";

// Tests of the check with a release key. Each publishes a manifest with its signature and reads
// the outcome as one string; key_ is the key trusted here, other_key_ a stranger's.
class SignedUpdateCheck : public testing::TwoMinisignKeys {
protected:
    static http::HttpOptions options() { return testing::trusting_test_authority(); }
    // The defaults switch off two of the rules: no signing time is older than 0, and a clock of 0
    // counts as not trusted, so no expiry is enforced.
    static ManifestTrust trust(std::uint64_t newest_accepted = 0, std::uint64_t now_unix = 0) {
        return {signing::ReleaseKey::from_setting(key_->public_line()), newest_accepted, now_unix};
    }
    // Turns success and failure into one comparable string, so that a table can hold both, for
    // example "ok 1.2.3 signed at 1700000000" or the bare error message.
    static std::string outcome(const Result<CheckedManifest>& result) {
        if (!result) return result.error().message;
        return "ok " + result->versions.client.version + " signed at " +
               (result->signed_at ? std::to_string(*result->signed_at) : "none");
    }

    // Publishing again replaces both replies, which the loops below rely on. The status applies to
    // the signature alone; the manifest is served normally in every case.
    void publish(std::string manifest, std::string signature, int signature_status = 200) {
        cdn.put("latest.json", std::move(manifest), "application/json");
        cdn.put("latest.json.minisig",
                Answer::status_with(signature_status, std::move(signature), "text/plain"));
    }
    std::string url() const {
        return manifest_url(cdn.base_url(), std::chrono::system_clock::time_point{1'700'000'123s});
    }

    // Not static, so each test starts with a new CDN and its request counts cover that test alone.
    LoopbackCdn cdn;
};

// Without a key the check is the unsigned one, and no signature is asked for.
TEST_F(SignedUpdateCheck, WithoutAKeyNoSignatureIsRequested) {
    // The empty signature would be refused if it were looked at. The two checks below, with an
    // empty trust and with none given, make the two manifest requests counted at the end.
    publish(std::string(kManifest), "");
    EXPECT_EQ(outcome(check_for_updates(url(), options(), ManifestTrust{})),
              "ok 1.2.3 signed at none");
    EXPECT_TRUE(check_for_updates(url(), options()).has_value());
    EXPECT_EQ(cdn.requests("latest.json"), 2);
    EXPECT_EQ(cdn.requests("latest.json.minisig"), 0);
}

TEST_F(SignedUpdateCheck, ASignedManifestIsAcceptedWithItsSigningTime) {
    // Both signature forms have to be accepted and give the same signing time.
    for (const bool legacy : {false, true}) {
        publish(std::string(kManifest), key_->sign(kManifest, legacy, kSignedAt));
        EXPECT_EQ(outcome(check_for_updates(url(), options(), trust())),
                  "ok 1.2.3 signed at 1700000000");
    }
    // The same signing time as the newest accepted is the same release again.
    EXPECT_EQ(outcome(check_for_updates(url(), options(), trust(1'700'000'000))),
              "ok 1.2.3 signed at 1700000000");
    // Two from the loop and one from the check after it: the signature is fetched anew each time.
    EXPECT_EQ(cdn.requests("latest.json.minisig"), 3);
    // The signature is fetched past caches as the manifest is.
    EXPECT_EQ(cdn.last_query("latest.json.minisig"), "nocache=1700000123");
}

TEST_F(SignedUpdateCheck, UnsignedForgedOrReplayedManifestsAreRefused) {
    std::string altered(kManifest);
    // The replacement has the same length, so only the signature can reveal the change.
    altered.replace(altered.find("1.2.3"), 5, "9.9.9");
    const std::string invalid = "Invalid response from CDN: ";
    // A signature that cannot be fetched, whether by 404 or 503, refuses the manifest; it never
    // falls back to the unsigned check. A missing timestamp is refused even with nothing accepted
    // before, as the age could not be judged. The replayed release was signed at 1700000000, one
    // second before the newest accepted; an equal time passes, as the test above shows.
    const struct {
        const char* what;
        std::string manifest;
        std::string signature;
        int status;
        std::uint64_t newest_accepted;
        std::string expected;
    } rows[] = {
        {"unsigned", std::string(kManifest), "", 404, 0,
         invalid + "signature file missing (HTTP 404 Not Found)"},
        {"signature unavailable", std::string(kManifest), "", 503, 0,
         invalid + "signature file missing (HTTP 503 Service Unavailable)"},
        {"signed by another key", std::string(kManifest),
         other_key_->sign(kManifest, false, kSignedAt), 200, 0,
         invalid + "unknown key " +
             signing::key_id_text(signing::PublicKey::parse(other_key_->public_line())->key_id)},
        {"altered after signing", altered, key_->sign(kManifest, false, kSignedAt), 200, 0,
         invalid + "signature does not match"},
        {"an HTML page for a signature", std::string(kManifest), "<html></html>", 200, 0,
         invalid + "malformed signature file (untrusted comment line)"},
        // Held to 16 KiB, far below the manifest's own limit.
        {"oversized signature", std::string(kManifest), std::string(64 * 1024, 'u'), 200, 0,
         "error decoding response body"},
        {"no signing time", std::string(kManifest),
         key_->sign(kManifest, false, "file:latest.json"), 200, 0,
         invalid + "signature has no timestamp"},
        {"replayed older release", std::string(kManifest), key_->sign(kManifest, false, kSignedAt),
         200, 1'700'000'001, invalid + "manifest is older than the one already accepted"},
    };
    for (const auto& row : rows) {
        publish(row.manifest, row.signature, row.status);
        EXPECT_EQ(outcome(check_for_updates(url(), options(), trust(row.newest_accepted))),
                  row.expected)
            << row.what;
    }
}

TEST_F(SignedUpdateCheck, ASignedManifestPastItsExpiryIsRefused) {
    constexpr std::uint64_t kExpiry = 1'801'396'800;  // 2027-01-31T12:00:00Z
    const std::string invalid = "Invalid response from CDN: ";
    const std::string accepted = "ok 1.2.3 signed at 1700000000";
    // The manifest is good up to the second before its expiry and refused from that second on.
    // 14:00:00.5+02:00 is half a second past 12:00 UTC, so it is refused at 13:00 UTC, where a
    // reader that ignored the offset would still accept it. February 30 has the right form but is
    // no date.
    const struct {
        const char* expires;
        std::uint64_t now;
        std::string expected;
    } rows[] = {
        {"2027-01-31T12:00:00Z", kExpiry - 1, accepted},
        {"2027-01-31T12:00:00Z", kExpiry, invalid + "manifest expired at 2027-01-31T12:00:00Z"},
        {"2027-01-31T14:00:00.5+02:00", kExpiry - 1, accepted},
        {"2027-01-31T14:00:00.5+02:00", kExpiry + 3600,
         invalid + "manifest expired at 2027-01-31T14:00:00.5+02:00"},
        // A clock that is not trusted holds no expiry, but the text must still be a time.
        {"2000-01-01T00:00:00Z", 0, accepted},
        {"2027-02-30T12:00:00Z", kExpiry - 1, invalid + "manifest expiry is not a valid time"},
        {"in a month", 0, invalid + "manifest expiry is not a valid time"},
    };
    for (const auto& row : rows) {
        const std::string manifest = R"({"client": {"version": "1.2.3"}, "updated": "",)"
                                     R"( "expires": ")" +
                                     std::string(row.expires) + R"("})";
        // Signed anew for each row, since the signature covers the expiry text; an old one would
        // fail as not matching before the expiry counted.
        publish(manifest, key_->sign(manifest, false, kSignedAt));
        EXPECT_EQ(outcome(check_for_updates(url(), options(), trust(0, row.now))), row.expected)
            << row.expires << " at " << row.now;
    }
}

// A launcher that does not check signatures has nothing to hold an expiry against.
TEST_F(SignedUpdateCheck, WithoutAKeyTheExpiryIsIgnored) {
    for (const char* expires : {"2000-01-01T00:00:00Z", "in a month"}) {
        publish(R"({"client": {"version": "1.2.3"}, "updated": "", "expires": ")" +
                    std::string(expires) + R"("})",
                "");
        // The clock is set and past the first expiry, and the second is no time at all. Only the
        // missing key explains why both pass.
        EXPECT_EQ(
            outcome(check_for_updates(url(), options(), ManifestTrust{.now_unix = 1'801'396'800})),
            "ok 1.2.3 signed at none")
            << expires;
    }
}

// The signature travels under the manifest's rules: never over plain http.
TEST_F(SignedUpdateCheck, TheSignatureIsFetchedOverHttpsOnly) {
    // Declared before the server that counts into it, so that it is destroyed after it.
    std::atomic<int> plain_hits{0};
    const auto plain = testing::counting_plain_server(plain_hits);
    publish(std::string(kManifest), "");
    // Replaces the signature reply just published; the manifest itself still comes over https.
    cdn.put("latest.json.minisig", Answer::redirect(plain->url("/latest.json.minisig"), 302));
    EXPECT_EQ(outcome(check_for_updates(url(), options(), trust())),
              "builder error for url (" + plain->url("/latest.json.minisig") + ")");
    EXPECT_EQ(plain_hits.load(), 0);
}

// A manifest body without end fails once past 16 MiB, and the CDN finds the client gone
// soon after (it would end the body itself only at 256 MiB); a body of exactly 16 MiB
// is still read, and a declared length past it fails before the body.
TEST(UpdateCheckLimits, ManifestBodyIsHeldTo16MiB) {
    constexpr std::size_t kServerGivesUpAt = std::size_t{256} << 20;
    // Declared before the server because a handler uses it, and so it outlives the server.
    EndlessBody endless;
    TlsServer server([&](httplib::Server& s) {
        s.Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
            endless.serve(res, ' ', kServerGivesUpAt);
        });
        s.Get("/at-limit", [](const httplib::Request&, httplib::Response& res) {
            std::string body(kManifest);
            // JSON allows trailing spaces, so padding changes the length and nothing else. This
            // body is exactly at the limit and parses; the one below is a single byte longer.
            body.resize(kMaxManifestBytes, ' ');
            res.set_content(body, "application/json");
        });
        s.Get("/declared-past-limit", [](const httplib::Request&, httplib::Response& res) {
            std::string body(kManifest);
            body.resize(kMaxManifestBytes + 1, ' ');
            res.set_content(body, "application/json");
        });
    });
    const http::HttpOptions options = testing::trusting_test_authority();
    EXPECT_EQ(check_for_updates(server.url("/endless"), options).error().message,
              "error decoding response body");
    // The count is final only once the client has gone, so the two comparisons below have to wait
    // for this.
    ASSERT_TRUE(endless.wait_until_client_left(10s));
    EXPECT_GT(endless.sent(), kMaxManifestBytes);
    // The server can send well past 16 MiB before it notices, as buffers on the way fill up. Below
    // 128 MiB still shows that the client left and the server did not reach its own end.
    EXPECT_LT(endless.sent(), kServerGivesUpAt / 2);

    const Result<LatestVersions> at_limit = check_for_updates(server.url("/at-limit"), options);
    ASSERT_TRUE(at_limit.has_value()) << at_limit.error().message;
    EXPECT_EQ(at_limit->client.version, "1.2.3");
    EXPECT_EQ(check_for_updates(server.url("/declared-past-limit"), options).error().message,
              "error decoding response body");
}

}  // namespace
}  // namespace marrowfell::app
