// Builds checked against their manifest entry and transfers resumed after a break,
// against a loopback HTTPS server that answers Range requests as the test tells it and
// breaks the connection at chosen bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/download_manager.hpp"
#include "download/partial_download.hpp"
#include "signing/digests.hpp"
#include "support/download_batch.hpp"
#include "support/loopback_cdn.hpp"
#include "support/minisign_key.hpp"
#include "support/raw_tls_server.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_fixture.hpp"
#include "support/zstd_payload.hpp"

namespace marrowfell::download {
namespace {

using namespace std::chrono_literals;
using testing::RawTlsServer;

constexpr std::uint64_t kCeiling = std::uint64_t{64} << 20;

// Content that does not compress, so that the build is about as large as the client.
std::string noise(std::size_t size, std::uint64_t seed) {
    std::string text(size, '\0');
    for (char& c : text) c = static_cast<char>((seed = seed * 6364136223846793005ULL + 1) >> 56);
    return text;
}

signing::Sha256Digest sha256_of(std::string_view bytes) {
    signing::Sha256 hash;
    hash.update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return hash.finish();
}

// How the server answers a request that carries a Range.
enum class RangeAnswer {
    Honour,       // 206 from the asked byte when If-Range names the current ETag, else 200
    Ignore,       // 200 with the whole build
    Unsatisfied,  // 416
    OtherRange,   // 206 whose Content-Range starts elsewhere
};

// Serves one build at /build, with its ETag, breaking the body of successive GETs at
// the offsets in `breaks` (absolute offsets in the build). Records each GET's Range
// and If-Range fields and the body bytes it sent.
class BuildServer {
public:
    BuildServer(std::string build, std::vector<std::size_t> breaks,
                RangeAnswer answer = RangeAnswer::Honour)
        : build_(std::move(build)),
          breaks_(std::move(breaks)),
          answer_(answer),
          server_([this](RawTlsServer::Connection& c) { serve(c); }) {}

    std::string url() const { return server_.url("/build"); }
    void set_etag(std::string etag) {
        const std::lock_guard hold(lock_);
        etag_ = std::move(etag);
    }

    struct Get {
        std::string range;
        std::string if_range;
    };
    std::vector<Get> gets() const {
        const std::lock_guard hold(lock_);
        return gets_;
    }
    std::size_t body_bytes_sent() const { return sent_.load(); }

private:
    static std::string field(const std::string& head, std::string_view name) {
        const std::size_t at = head.find("\r\n" + std::string(name) + ": ");
        if (at == std::string::npos) return {};
        const std::size_t start = at + 4 + name.size();
        return head.substr(start, head.find("\r\n", start) - start);
    }

    void serve(RawTlsServer::Connection& c) {
        const std::string head = c.read_request_head();
        std::string etag;
        std::optional<std::size_t> cut;
        {
            const std::lock_guard hold(lock_);
            etag = etag_;
            if (head.starts_with("GET ")) {
                gets_.push_back({field(head, "Range"), field(head, "If-Range")});
                if (!breaks_.empty()) {
                    cut = breaks_.front();
                    breaks_.erase(breaks_.begin());
                }
            }
        }
        const std::string common = "ETag: " + etag + "\r\nConnection: close\r\n";
        if (head.starts_with("HEAD ")) {
            c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(build_.size()) + "\r\n" +
                    common + "\r\n");
            return;
        }
        std::size_t from = 0;
        const std::string range = field(head, "Range");
        std::string status = "200 OK";
        std::string extra;
        if (!range.empty() && answer_ != RangeAnswer::Ignore) {
            const std::size_t asked = std::stoul(range.substr(std::string("bytes=").size()));
            const std::string if_range = field(head, "If-Range");
            if (answer_ == RangeAnswer::Unsatisfied) {
                c.write("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n" + common +
                        "\r\n");
                return;
            }
            if (if_range.empty() || if_range == etag) {
                from = answer_ == RangeAnswer::OtherRange ? asked / 2 : asked;
                status = "206 Partial Content";
                extra = "Content-Range: bytes " + std::to_string(from) + "-" +
                        std::to_string(build_.size() - 1) + "/" + std::to_string(build_.size()) +
                        "\r\n";
            }
        }
        c.write("HTTP/1.1 " + status + "\r\nContent-Length: " +
                std::to_string(build_.size() - from) + "\r\n" + extra + common + "\r\n");
        const std::size_t end = cut && *cut > from ? std::min(*cut, build_.size()) : build_.size();
        constexpr std::size_t kPiece = 16 * 1024;
        for (std::size_t at = from; at < end; at += kPiece) {
            const std::size_t n = std::min(kPiece, end - at);
            if (!c.write(std::string_view(build_).substr(at, n))) return;
            sent_ += n;
        }
        // Returning closes the connection: with `cut` before the end, the body breaks.
    }

    const std::string build_;
    mutable std::mutex lock_;
    std::vector<std::size_t> breaks_;
    RangeAnswer answer_;
    std::string etag_ = "\"v1\"";
    std::vector<Get> gets_;
    std::atomic<std::size_t> sent_{0};
    RawTlsServer server_;
};

struct Outcome {
    std::vector<std::string> errors;
    std::optional<std::string> installed;  // the staged build's content
    std::uint64_t resumed_bytes = 0;       // as Started said
    std::uint64_t last_progress = 0;
    int started = 0;
};

class ResumedTransfers : public testing::TwoMinisignKeys {
protected:
    Outcome run(const std::string& url, BuildExpectation expected, unsigned retries = 3,
                const signing::ReleaseKey& key = {}) {
        const auto runtime = runtime::Runtime::create(2);
        if (!runtime) throw std::runtime_error(runtime.error().message);
        BatchSettings settings{testing::trusting_test_authority(), key, kCeiling,
                               RetryPolicy{retries, 10ms, 3}};
        DownloadManager manager = DownloadManager::start(
            *runtime, {{"Marrowfell Client", url, PayloadKind::Client, target, expected}},
            std::move(settings));
        Outcome outcome;
        for (DownloadMessage& next : testing::collect_batch(manager)) {
            if (auto* started = std::get_if<message::Started>(&next)) {
                ++outcome.started;
                outcome.resumed_bytes = started->resumed_bytes;
            } else if (auto* progress = std::get_if<message::Progress>(&next)) {
                outcome.last_progress = progress->downloaded_bytes;
            } else if (auto* error = std::get_if<message::Error>(&next)) {
                outcome.errors.push_back(error->message);
            } else if (auto* done = std::get_if<message::Completed>(&next)) {
                outcome.installed = testing::read_file(done->build.temp_path());
            }
        }
        return outcome;
    }

    static BuildExpectation expect(std::string_view build) {
        return {build.size(), sha256_of(build)};
    }
    // The kept bytes' files, their validator's beside them not counted.
    std::vector<std::string> partial_files() const {
        std::vector<std::string> names;
        for (const std::string& name : testing::listing(folder.path()))
            if (is_partial_name_for(name, "client") && !name.ends_with(".validator"))
                names.push_back(name);
        return names;
    }

    testing::TempDir folder;
    const std::filesystem::path target = folder / "client";
    const std::string content = noise(400 * 1024, 7);
    const std::string build = testing::zstd_frame(content);
};

// A break at 90 %: the next attempt asks for the rest with the first answer's ETag,
// and only the rest crosses the network again.
TEST_F(ResumedTransfers, ABreakWithinARunResumesWhereItStopped) {
    const std::size_t at = build.size() * 9 / 10;
    BuildServer server(build, {at});
    const Outcome outcome = run(server.url(), expect(build));

    EXPECT_TRUE(outcome.errors.empty()) << outcome.errors.front();
    ASSERT_TRUE(outcome.installed);
    EXPECT_EQ(*outcome.installed, content);
    EXPECT_EQ(outcome.started, 1);
    EXPECT_EQ(outcome.last_progress, build.size());
    const auto gets = server.gets();
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[0].range, "");
    EXPECT_EQ(gets[1].range, "bytes=" + std::to_string(at) + "-");
    EXPECT_EQ(gets[1].if_range, "\"v1\"");
    EXPECT_EQ(server.body_bytes_sent(), build.size());
    EXPECT_TRUE(partial_files().empty());
}

// Whatever the server makes of the Range, the build that arrives is whole and right:
// a 200 starts again, and a 416 or a range from elsewhere drops the kept bytes and asks
// for the whole build.
TEST_F(ResumedTransfers, AnswersToTheRangeThatCannotContinueStartAgain) {
    const std::size_t at = build.size() / 2;
    const struct {
        const char* name;
        RangeAnswer answer;
        std::vector<std::string> ranges;  // of each GET
    } rows[] = {
        {"ignored", RangeAnswer::Ignore, {"", "bytes=" + std::to_string(at) + "-"}},
        {"unsatisfied", RangeAnswer::Unsatisfied, {"", "bytes=" + std::to_string(at) + "-", ""}},
        {"other range", RangeAnswer::OtherRange, {"", "bytes=" + std::to_string(at) + "-", ""}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        BuildServer server(build, {at}, row.answer);
        const Outcome outcome = run(server.url(), expect(build));
        EXPECT_TRUE(outcome.errors.empty()) << outcome.errors.front();
        ASSERT_TRUE(outcome.installed);
        EXPECT_EQ(*outcome.installed, content);
        std::vector<std::string> ranges;
        for (const auto& get : server.gets()) ranges.push_back(get.range);
        EXPECT_EQ(ranges, row.ranges);
        EXPECT_TRUE(partial_files().empty());
    }
}

// The build was republished under the same name between two starts: its new ETag does
// not match the kept bytes' If-Range, so the server sends it whole.
TEST_F(ResumedTransfers, AChangedETagBringsTheWholeBuild) {
    const std::size_t at = build.size() / 2;
    BuildServer first(build, {at, at + 1000});
    (void)run(first.url(), expect(build), 1);
    ASSERT_EQ(partial_files().size(), 1u);

    BuildServer server(build, {});
    server.set_etag("\"v2\"");
    const Outcome outcome = run(server.url(), expect(build));
    EXPECT_TRUE(outcome.errors.empty()) << outcome.errors.front();
    ASSERT_TRUE(outcome.installed);
    EXPECT_EQ(*outcome.installed, content);
    ASSERT_EQ(server.gets().size(), 1u);
    EXPECT_EQ(server.gets()[0].if_range, "\"v1\"");
    EXPECT_EQ(server.body_bytes_sent(), build.size());
    EXPECT_TRUE(partial_files().empty());
}

// Retries used up, the kept bytes wait in the install folder; the next batch for the
// same build (the next start, or Retry) resumes them and counts them as received.
TEST_F(ResumedTransfers, KeptBytesAreResumedByTheNextBatchOfTheSameBuild) {
    // Two breaks: the second attempt resumes and breaks again a little further on.
    const std::size_t first_break = build.size() / 2;
    const std::size_t at = build.size() * 3 / 4;
    BuildServer breaking(build, {first_break, at});
    const Outcome broken = run(breaking.url(), expect(build), 1);
    EXPECT_EQ(broken.errors, std::vector<std::string>{"error decoding response body"});
    ASSERT_EQ(partial_files().size(), 1u);
    EXPECT_EQ(partial_files()[0], ".client.part-" + signing::to_hex(sha256_of(build)));
    EXPECT_EQ(std::filesystem::file_size(folder / partial_files()[0]), at);

    BuildServer server(build, {});
    server.set_etag("\"v1\"");
    const Outcome resumed = run(server.url(), expect(build));
    EXPECT_TRUE(resumed.errors.empty()) << resumed.errors.front();
    EXPECT_EQ(resumed.resumed_bytes, at);
    ASSERT_TRUE(resumed.installed);
    EXPECT_EQ(*resumed.installed, content);
    ASSERT_EQ(server.gets().size(), 1u);
    EXPECT_EQ(server.gets()[0].range, "bytes=" + std::to_string(at) + "-");
    EXPECT_EQ(server.gets()[0].if_range, "\"v1\"");
    EXPECT_EQ(server.body_bytes_sent(), build.size() - at);
    EXPECT_TRUE(partial_files().empty());

    // A build the manifest no longer names: its kept bytes are a leftover.
    BuildServer again(build, {first_break, at});
    (void)run(again.url(), expect(build), 1);
    ASSERT_EQ(partial_files().size(), 1u);
    const std::string named = signing::to_hex(sha256_of("another build"));
    remove_partial_downloads(folder.path(), std::vector<std::string>{"client"},
                             std::vector<std::string>{named});
    EXPECT_TRUE(partial_files().empty());
}

// Without retries, and for a build the manifest does not name by size and SHA-256, a
// break ends the item at once and nothing is kept; an HTTP status is never tried again.
TEST_F(ResumedTransfers, NothingIsKeptOrTriedAgainOutsideTheRules) {
    const std::size_t at = build.size() / 2;
    {
        BuildServer server(build, {at});
        const Outcome outcome = run(server.url(), expect(build), 0);
        EXPECT_EQ(outcome.errors, std::vector<std::string>{"error decoding response body"});
        EXPECT_EQ(server.gets().size(), 1u);
    }
    {
        BuildServer server(build, {at});
        const Outcome outcome = run(server.url(), {}, 3);
        EXPECT_EQ(outcome.errors, std::vector<std::string>{"error decoding response body"});
        EXPECT_EQ(server.gets().size(), 1u);
    }
    EXPECT_TRUE(partial_files().empty());
    EXPECT_EQ(testing::listing(folder.path()), std::set<std::string>{});

    testing::LoopbackCdn unavailable;
    unavailable.put("build", testing::Answer::status_only(503));
    const Outcome refused = run(unavailable.url("build"), expect(build), 3);
    EXPECT_EQ(refused.errors, std::vector<std::string>{"HTTP 503 Service Unavailable"});
}

// A build that differs from its entry is refused with what differs, signed or not,
// and leaves nothing behind; a validly signed older build served under the newer
// version's path is one of them.
TEST_F(ResumedTransfers, ABuildThatDiffersFromItsEntryIsRefused) {
    std::string flipped = build;
    flipped[flipped.size() / 2] ^= 0x01;
    const std::string older = testing::zstd_frame(noise(400 * 1024, 8));
    const std::string sha_failure = "Build check failed: SHA-256 does not match the manifest";
    const auto size_failure = [&](const std::string& detail) {
        return "Build check failed: size does not match the manifest (" + detail + ")";
    };
    const struct {
        const char* name;
        std::string served;
        std::string expected_error;
    } rows[] = {
        {"one flipped byte", flipped, sha_failure},
        {"one byte more", build + "x",
         size_failure("more than " + std::to_string(build.size()) + " bytes")},
        {"one byte less", build.substr(0, build.size() - 1),
         size_failure(std::to_string(build.size() - 1) + " of " + std::to_string(build.size()) +
                      " bytes")},
        {"an older signed build", older, sha_failure},
    };
    const signing::ReleaseKey release_key = signing::ReleaseKey::from_setting(key().public_line());
    testing::LoopbackCdn cdn;
    for (const auto& row : rows) {
        // The served bytes carry a valid signature: only the entry can refuse them.
        cdn.put("build", row.served);
        cdn.put("build.minisig", key().sign(row.served), "text/plain");
        for (const bool signed_release : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (signed_release ? ", signed" : ", unsigned"));
            const Outcome outcome = run(cdn.url("build"), expect(build), 3,
                                        signed_release ? release_key : signing::ReleaseKey{});
            EXPECT_EQ(outcome.errors, std::vector<std::string>{row.expected_error});
            EXPECT_FALSE(outcome.installed);
            EXPECT_EQ(testing::listing(folder.path()), std::set<std::string>{});
        }
    }
}

}  // namespace
}  // namespace marrowfell::download
