/*
 * Runs DownloadManager batches against servers started by the tests and compares the messages they
 * send with expected lines of text. A test takes its requests from Targets, makes a runtime, calls
 * DownloadManager::start and drains the manager through collect_batch or poll; describe then turns
 * the messages into strings. Batches shares one CDN and one plain server among its tests, while
 * other tests start a server whose handlers decide when bytes go out. The runtime has to live
 * until the messages are collected, except where a test destroys it on purpose.
 */
#include "download/download_manager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
using testing::Answer;
using testing::EndlessBody;
using testing::LoopbackCdn;
using testing::PlainServer;
using testing::RawTlsServer;
using testing::TlsServer;
using testing::zstd_frame;

// 64 MiB, the ceiling settings_with puts into every batch. The builds meant to complete here stay
// far below it.
constexpr std::uint64_t kCeiling = std::uint64_t{64} << 20;

// The builds the tests serve, and their sizes as the messages count them.
const std::string kDigits = zstd_frame("0123456789");
// This is the compressed size, not the ten digits inside, since sizes and progress count bytes as
// they travel. It must stay below kDigits, because statics of one file are initialised in the
// order they are defined.
const std::string kDigitsSize = std::to_string(kDigits.size());

// Each test's builds are staged in a folder of its own.
class Targets {
public:
    // The counter gives each request of one Targets its own path, build0, build1 and so on, so
    // items of a batch never write to the same file.
    DownloadRequest request(std::string name, std::string url, BuildExpectation expected = {}) {
        return {std::move(name), std::move(url), PayloadKind::Client,
                folder_ / ("build" + std::to_string(next_++)), expected};
    }
    // The list is taken by value so that its strings can be moved out. Its order matters: an
    // item's position is the index its messages carry.
    std::vector<DownloadRequest> requests(std::vector<std::pair<std::string, std::string>> items,
                                          BuildExpectation expected = {}) {
        std::vector<DownloadRequest> made;
        for (auto& [name, url] : items)
            made.push_back(request(std::move(name), std::move(url), expected));
        return made;
    }

private:
    testing::TempDir folder_;
    int next_ = 0;
};

// A build with a check to pass (a SHA-256 no body here has): its bytes are read to
// the end of the body even when they do not decode, so the network's limits show.
const BuildExpectation kChecked{std::nullopt, std::array<std::uint8_t, 32>{}};

// With the default key the batch asks for no signature; SignedBatches passes a real one.
BatchSettings settings_with(http::HttpOptions options, signing::ReleaseKey key = {}) {
    return BatchSettings{std::move(options), std::move(key), kCeiling, {}};
}

// A failed creation is thrown, which fails the test at once instead of dereferencing an empty
// result. The thread count matters to PollNeverWaitsForTheTask, which needs a single worker it can
// keep busy.
std::shared_ptr<runtime::Runtime> make_runtime(std::size_t threads = 2) {
    auto made = runtime::Runtime::create(threads);
    if (!made) throw std::runtime_error(made.error().message);
    return *made;
}

// One line per message; a run of Progress messages of one item becomes one line with
// the last value, after checking that the values never go down.
std::vector<std::string> describe(const std::vector<DownloadMessage>& messages) {
    std::vector<std::string> lines;
    // Empty while no run of Progress is open; an empty optional equals no index, so the next
    // Progress then starts a new line.
    std::optional<std::uint64_t> progress_index;
    std::uint64_t last_progress = 0;
    for (const DownloadMessage& m : messages) {
        if (const auto* p = std::get_if<message::Progress>(&m)) {
            // Progress(0,3) followed by Progress(0,10) leaves the one line "Progress(0,10)". If
            // another item's Progress comes between them, three lines result and the rising check
            // does not reach across the gap.
            if (progress_index == p->index) {
                EXPECT_GE(p->downloaded_bytes, last_progress);
                lines.back() = "Progress(" + std::to_string(p->index) + "," +
                               std::to_string(p->downloaded_bytes) + ")";
            } else {
                lines.push_back("Progress(" + std::to_string(p->index) + "," +
                                std::to_string(p->downloaded_bytes) + ")");
            }
            progress_index = p->index;
            last_progress = p->downloaded_bytes;
            continue;
        }
        // Any other message closes the run, so a later Progress of the same item gets a line of
        // its own and its value is not compared with the earlier ones.
        progress_index.reset();
        last_progress = 0;
        std::visit(
            [&](const auto& v) {
                using M = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<M, message::TotalSize>) {
                    lines.push_back("TotalSize(" + std::to_string(v.index) + "," +
                                    std::to_string(v.total_bytes) + ")");
                } else if constexpr (std::is_same_v<M, message::Started>) {
                    lines.push_back("Started(" + std::to_string(v.index) + ")");
                } else if constexpr (std::is_same_v<M, message::Completed>) {
                    // The line holds what the finished file contains, so an expected
                    // "Completed(0,0123456789)" also proves the decompression. The file must still
                    // exist when describe runs.
                    lines.push_back("Completed(" + std::to_string(v.index) + "," +
                                    testing::read_file(v.build.temp_path()) + ")");
                } else if constexpr (std::is_same_v<M, message::Error>) {
                    lines.push_back("Error(" + std::to_string(v.index) + "," + v.message + ")");
                } else if constexpr (std::is_same_v<M, message::AllDone>) {
                    lines.push_back("AllDone");
                }
            },
            m);
    }
    return lines;
}

using Lines = std::vector<std::string>;

// The messages of item `index` taken out of `all`, in order; AllDone stays behind.
std::vector<DownloadMessage> take_item(std::vector<DownloadMessage>& all, std::uint64_t index) {
    std::vector<DownloadMessage> taken;
    // Matches are moved out but not erased, so `all` keeps its length and each index should be
    // taken only once.
    for (DownloadMessage& m : all) {
        const bool match = std::visit(
            [&](const auto& v) {
                // A message type without an index, such as AllDone, fails the requires test and so
                // matches no item.
                if constexpr (requires { v.index; }) return v.index == index;
                return false;
            },
            m);
        if (match) taken.push_back(std::move(m));
    }
    return taken;
}

class Batches : public ::testing::Test {
protected:
    // Runs once for the whole suite. The plain server has to come first, because the "to-plain"
    // redirect is built from its address.
    static void SetUpTestSuite() {
        plain_ = testing::counting_plain_server(plain_hits_);
        cdn_ = std::make_unique<LoopbackCdn>();
        cdn_->put("payload", kDigits);
        // Two complete frames back to back: the decoder has to carry on after the first one ends,
        // which gives "abcabc".
        const std::string frame = zstd_frame("abc", false);
        cdn_->put("unsized", Answer::unsized(frame + frame));
        cdn_->put("empty", "");
        // 599 has no standard reason phrase, so it shows how the error text reads without one. The
        // four bytes of "body" are the 4 in the expected TotalSize lines.
        for (const int code : {404, 503, 599})
            cdn_->put("status/" + std::to_string(code),
                      Answer::status_with(code, "body", "text/plain"));
        cdn_->put("to-plain", Answer::redirect(plain_->url("/payload"), 302));
        cdn_->put("loop", Answer::redirect("/loop", 301));
        cdn_->put("moved", Answer::redirect("/payload", 308));
        // The start of a build that breaks off: nothing the decoder refuses yet.
        cdn_->put("drop",
                  Answer::breaking_off(1000, zstd_frame(std::string(900, 'p')).substr(0, 7)));
    }
    static void TearDownTestSuite() {
        cdn_.reset();
        plain_.reset();
    }

    static http::HttpOptions options() { return testing::trusting_test_authority(); }

    // Items get their index from the position of their address, so a batch of one address speaks
    // only of item 0.
    static Lines run_batch(std::vector<std::string> urls) {
        // Declared before the runtime and the manager, so it is destroyed after both and the
        // folder outlasts the work that writes into it.
        Targets targets;
        std::vector<DownloadRequest> requests;
        for (std::string& url : urls)
            requests.push_back(targets.request("Marrowfell Client", std::move(url)));
        const auto runtime = make_runtime();  // the batch runs only while its runtime lives
        DownloadManager manager =
            DownloadManager::start(runtime, std::move(requests), settings_with(options()));
        // The lines are built before the locals are destroyed, while the finished files can still
        // be read.
        return describe(testing::collect_batch(manager));
    }

    static inline std::unique_ptr<LoopbackCdn> cdn_;
    static inline std::unique_ptr<PlainServer> plain_;
    // Never reset, so a test that expects zero also answers for the tests of this suite that ran
    // before it in the same process, the "to-plain" redirect included.
    static inline std::atomic<int> plain_hits_{0};
};

TEST_F(Batches, SingleItemMessageSequences) {
    // The first TotalSize comes from the probe and is 0 when no length is known. The second comes
    // from the transfer's own response and is left out when that has no length or an error status,
    // which is why "unsized" and "status/404" have one and "payload" has two.
    const struct {
        std::string name;
        Lines expected;
    } rows[] = {
        {"payload",
         {"TotalSize(0," + kDigitsSize + ")", "Started(0)", "TotalSize(0," + kDigitsSize + ")",
          "Progress(0," + kDigitsSize + ")", "Completed(0,0123456789)", "AllDone"}},
        {"moved",  // the probe and the transfer both follow the redirect
         {"TotalSize(0," + kDigitsSize + ")", "Started(0)", "TotalSize(0," + kDigitsSize + ")",
          "Progress(0," + kDigitsSize + ")", "Completed(0,0123456789)", "AllDone"}},
        {"unsized",
         {"TotalSize(0,0)", "Started(0)",
          "Progress(0," + std::to_string(2 * zstd_frame("abc", false).size()) + ")",
          "Completed(0,abcabc)", "AllDone"}},
        // Nothing is not a build: it fails as installing it did.
        {"empty",
         {"TotalSize(0,0)", "Started(0)",
          "Error(0,Failed to install client: Failed to decompress zstd data)", "AllDone"}},
        // The probe takes the declared length whatever the status.
        {"status/404", {"TotalSize(0,4)", "Started(0)", "Error(0,HTTP 404 Not Found)", "AllDone"}},
        {"status/503",
         {"TotalSize(0,4)", "Started(0)", "Error(0,HTTP 503 Service Unavailable)", "AllDone"}},
        {"status/599",
         {"TotalSize(0,4)", "Started(0)", "Error(0,HTTP 599 <unknown status code>)", "AllDone"}},
        {"to-plain",
         {"TotalSize(0,0)", "Started(0)",
          "Error(0,builder error for url (" + plain_->url("/payload") + "))", "AllDone"}},
        {"loop",
         {"TotalSize(0,0)", "Started(0)",
          "Error(0,error following redirect for url (" + cdn_->url("loop") + "))", "AllDone"}},
        {"drop",
         {"TotalSize(0,1000)", "Started(0)", "TotalSize(0,1000)", "Progress(0,7)",
          "Error(0,error decoding response body)", "AllDone"}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(run_batch({cdn_->url(row.name)}), row.expected) << row.name;
    }
}

TEST_F(Batches, UnusableAddressesFailWithoutContactingAnyone) {
    const std::string http_url = plain_->url("/payload");
    // Text that does not parse as an address leaves nothing to quote, so this error names no url,
    // while the plain http address below is quoted in full.
    EXPECT_EQ(run_batch({"::not a url::"}),
              (Lines{"TotalSize(0,0)", "Started(0)", "Error(0,builder error)", "AllDone"}));
    EXPECT_EQ(run_batch({http_url}),
              (Lines{"TotalSize(0,0)", "Started(0)",
                     "Error(0,builder error for url (" + http_url + "))", "AllDone"}));
    EXPECT_EQ(plain_hits_.load(), 0);
}

// With no items there is nothing to probe or transfer, yet the closing message still has to come,
// since a reader waits for it.
TEST_F(Batches, EmptyBatchSendsOnlyAllDone) {
    EXPECT_EQ(run_batch({}), Lines{"AllDone"});
}

TEST_F(Batches, ProbesAllFinishBeforeAnyTransferStarts) {
    const Lines lines =
        run_batch({cdn_->url("payload"), cdn_->url("status/404"), cdn_->url("unsized")});
    // Guards the iterator arithmetic and lines[3] below, which need at least four lines.
    ASSERT_GE(lines.size(), 4u);
    std::vector<std::string> probes(lines.begin(), lines.begin() + 3);
    // Probes may answer in any order, so their three lines are sorted before the comparison; the
    // item index decides the sorted order.
    std::sort(probes.begin(), probes.end());
    EXPECT_EQ(probes,
              (Lines{"TotalSize(0," + kDigitsSize + ")", "TotalSize(1,4)", "TotalSize(2,0)"}));
    EXPECT_EQ(lines[3], "Started(0)");
    EXPECT_EQ(lines.back(), "AllDone");
    // The order in which the transfers end is not fixed, so each outcome is only required to
    // appear exactly once.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Error(1,HTTP 404 Not Found)"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Completed(0,0123456789)"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Completed(2,abcabc)"), 1);
}

// The first item fails at once while the second streams slowly: the failure is
// reported while the second is still arriving, and AllDone waits for the second.
TEST(DownloadBatch, FailureArrivesWhileAnotherItemStreams) {
    const std::string slow = zstd_frame("abababab");
    TlsServer server([&](httplib::Server& s) {
        s.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(
                slow.size(), "application/octet-stream",
                [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    // Four bytes go out per call and the last piece takes what is left: a frame of
                    // 18 bytes would go as 4, 4, 4, 4 and 2, with a wait of 150 ms after each
                    // piece but the last.
                    const std::size_t piece = std::min<std::size_t>(4, slow.size() - offset);
                    sink.write(slow.data() + offset, piece);
                    // The probe's HEAD never calls this; only the transfer
                    // waits.
                    return offset + piece >= slow.size() || server.wait_unless_stopping(150ms);
                });
        });
    });
    http::HttpOptions options;
    options.extra_ca_bundle = server.ca_bundle_path();
    const auto runtime = make_runtime();
    Targets targets;
    // No handler is registered for /missing, so httplib answers it with 404 and item 0 fails while
    // item 1 is still being served.
    DownloadManager manager =
        DownloadManager::start(runtime,
                               targets.requests({{"Marrowfell Launcher", server.url("/missing")},
                                                 {"Marrowfell Client", server.url("/slow")}}),
                               settings_with(options));
    const Lines lines = describe(testing::collect_batch(manager));

    // A line that is absent yields lines.size(), which is why both positions are checked against
    // the size before they are compared with each other.
    const auto at = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    const auto error = at("Error(0,HTTP 404 Not Found)");
    const auto completed = at("Completed(1,abababab)");
    ASSERT_LT(error, static_cast<long>(lines.size()));
    ASSERT_LT(completed, static_cast<long>(lines.size()));
    // Item 1 had already started when item 0 failed, so the two transfers really overlapped.
    EXPECT_LT(at("Started(1)"), error);
    EXPECT_LT(error, completed);
    // Some of the second item's bytes came after the failure was reported.
    EXPECT_NE(std::find_if(lines.begin() + error, lines.end(),
                           [](const std::string& l) { return l.starts_with("Progress(1,"); }),
              lines.end());
    EXPECT_EQ(lines.back(), "AllDone");
}

TEST(DownloadBatch, StalledBodyEndsAtTheTimeLimit) {
    TlsServer server([&](httplib::Server& s) {
        s.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(100, "application/octet-stream",
                                     [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         // The first call sends 10 of the 100 declared bytes,
                                         // which gives Progress(0,10). The next call arrives with
                                         // offset 10 and falls through to the wait.
                                         if (offset == 0) {
                                             sink.write(kDigits.data(), 10);
                                             return true;
                                         }
                                         // Ten minutes is far past the 1 s stall limit, so the
                                         // client must be the one to give up. The wait ends early
                                         // when the server stops, so the handler does not hold up
                                         // the end of the test.
                                         return server.wait_unless_stopping(10min);
                                     });
        });
    });
    http::HttpOptions options;
    options.extra_ca_bundle = server.ca_bundle_path();
    options.stall_timeout = 1s;
    const auto runtime = make_runtime();
    Targets targets;
    DownloadManager manager = DownloadManager::start(
        runtime, targets.requests({{"Marrowfell Client", server.url("/stall")}}),
        settings_with(options));
    EXPECT_EQ(describe(testing::collect_batch(manager)),
              (Lines{"TotalSize(0,100)", "Started(0)", "TotalSize(0,100)", "Progress(0,10)",
                     "Error(0,error decoding response body)", "AllDone"}));
}

// With max_body_bytes lowered: a body without end fails once past the limit and the
// server finds the client gone long before it would end the body itself; a declared
// length past the limit fails before any of the body.
TEST(DownloadBatch, PayloadBodiesAreHeldToTheirLimit) {
    // 1 MiB, or 1048576 bytes. The second route declares 1048577, the smallest length that is over
    // the limit.
    constexpr std::uint64_t kLimit = 1 << 20;
    // 256 MiB, so far above the limit that a body cut off by the client can be told from one the
    // server ended itself.
    constexpr std::size_t kServerGivesUpAt = std::size_t{256} << 20;
    // Declared before the server, whose handler holds a reference to it, so it is destroyed after
    // the server.
    EndlessBody endless;
    TlsServer server([&](httplib::Server& s) {
        s.Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
            endless.serve(res, 'z', kServerGivesUpAt);
        });
        s.Get("/declared-past-limit", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(kLimit + 1, 'd'), "application/octet-stream");
        });
    });
    http::HttpOptions options = testing::trusting_test_authority();
    options.max_body_bytes = kLimit;
    const auto runtime = make_runtime();
    Targets targets;
    DownloadManager manager = DownloadManager::start(
        runtime,
        targets.requests({{"Marrowfell Client", server.url("/endless")},
                          {"Marrowfell Launcher", server.url("/declared-past-limit")}},
                         kChecked),
        settings_with(options));
    std::vector<DownloadMessage> messages = testing::collect_batch(manager);
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(std::holds_alternative<message::AllDone>(messages.back()));

    // Messages of the two items can interleave, and describe folds only neighbouring Progress
    // messages, so each item is taken out before it is described.
    const std::vector<DownloadMessage> endless_item = take_item(messages, 0);
    for (const DownloadMessage& m : endless_item) {
        if (const auto* p = std::get_if<message::Progress>(&m)) {
            EXPECT_LE(p->downloaded_bytes, kLimit);
        }
    }
    const Lines endless_lines = describe(endless_item);
    ASSERT_EQ(endless_lines.size(), 4u);  // the progress lines fold into one
    EXPECT_EQ(endless_lines[0], "TotalSize(0,0)");
    EXPECT_EQ(endless_lines[1], "Started(0)");
    EXPECT_TRUE(endless_lines[2].starts_with("Progress(0,")) << endless_lines[2];
    EXPECT_EQ(endless_lines[3], "Error(0,error decoding response body)");
    // The wait comes first because the count may still be rising until the server notices that the
    // client has left.
    ASSERT_TRUE(endless.wait_until_client_left(10s));
    // Half of the server's own end leaves generous room for bytes that were sent into buffers but
    // never read by the client.
    EXPECT_LT(endless.sent(), kServerGivesUpAt / 2);

    // Both the probe and the transfer report 1048577, and no Progress line follows them: the
    // declared length alone fails the item.
    const std::string declared = std::to_string(kLimit + 1);
    EXPECT_EQ(describe(take_item(messages, 1)),
              (Lines{"TotalSize(1," + declared + ")", "Started(1)", "TotalSize(1," + declared + ")",
                     "Error(1,error decoding response body)"}));
}

// Trickles, with the stall time lowered to 1 s: a payload of a byte every 200 ms fails
// by the minimum-progress rule, and a size probe whose header lines trickle gives up
// with size 0 without holding the batch, whose fast GET then completes.
TEST(DownloadBatch, TricklesEndAtTheStallTime) {
    const std::string fast = zstd_frame("payload");
    // The branch order matters: "HEAD /fast " has to be tested before the general "HEAD ", which
    // would match it too. The trailing space ends the path, so a longer path does not match.
    RawTlsServer server([&](RawTlsServer::Connection& c) {
        const std::string request = c.read_request_head();
        if (request.starts_with("HEAD /fast ")) {
            // Its length comes first: an unfinished head must not lend it to the probe.
            server.trickle_head(c, 200ms);
        } else if (request.starts_with("HEAD ")) {
            // A complete head without a Content-Length, so the probe of the trickling item ends at
            // once with size 0.
            c.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        } else if (request.starts_with("GET /fast ")) {
            c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(fast.size()) +
                    "\r\nConnection: close\r\n\r\n" + fast);
        } else {
            // Each chunk carries a single byte, about five a second, so the connection is never
            // silent for a whole second and a limit on silence alone would not end it. The loop
            // stops when a write fails or the server is stopping.
            bool open = c.write(
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
            while (open && server.wait_unless_stopping(200ms)) open = c.write("1\r\nx\r\n");
        }
    });
    http::HttpOptions options = testing::trusting_test_authority();
    options.stall_timeout = 1s;
    const auto runtime = make_runtime();
    Targets targets;
    DownloadManager manager = DownloadManager::start(
        runtime,
        {targets.request("Marrowfell Client", server.url("/trickle"), kChecked),
         targets.request("Marrowfell Launcher", server.url("/fast"))},
        settings_with(options));
    std::vector<DownloadMessage> messages = testing::collect_batch(manager);
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(std::holds_alternative<message::AllDone>(messages.back()));

    const Lines trickle = describe(take_item(messages, 0));
    ASSERT_EQ(trickle.size(), 4u) << ::testing::PrintToString(trickle);
    EXPECT_EQ(trickle[0], "TotalSize(0,0)");
    EXPECT_EQ(trickle[1], "Started(0)");
    EXPECT_TRUE(trickle[2].starts_with("Progress(0,")) << trickle[2];  // bytes kept coming
    EXPECT_EQ(trickle[3], "Error(0,error decoding response body)");
    // The probe gave 0 because its head never finished; the real size arrives with the GET, which
    // is why the second TotalSize differs from the first.
    EXPECT_EQ(
        describe(take_item(messages, 1)),
        (Lines{"TotalSize(1,0)", "Started(1)", "TotalSize(1," + std::to_string(fast.size()) + ")",
               "Progress(1," + std::to_string(fast.size()) + ")", "Completed(1,payload)"}));
}

TEST(DownloadManager, PollNeverWaitsForTheTask) {
    const auto runtime = make_runtime(1);
    std::atomic<bool> release{false};
    // The sleeping loop holds the worker thread itself. It reads `release` by reference, so the
    // flag has to be set before the test returns.
    runtime->spawn([&] {
        while (!release) std::this_thread::sleep_for(1ms);
    });
    // The only worker is busy, so the batch cannot have sent anything yet.
    DownloadManager manager = DownloadManager::start(runtime, {}, settings_with({}));
    // EXPECT and not ASSERT, because returning here would leave `release` false with the worker
    // still looping on it.
    EXPECT_EQ(manager.poll().has_value(), false);
    EXPECT_FALSE(manager.finished());
    release = true;
    EXPECT_EQ(describe(testing::collect_batch(manager)), Lines{"AllDone"});
    while (!manager.finished()) std::this_thread::sleep_for(1ms);
    // The loop above allows `finished` to turn true a little after AllDone was read. From then on
    // poll has to come back empty and must not repeat the last message.
    EXPECT_FALSE(manager.poll().has_value());
}

// Serves a body in pieces and records how much of it went out.
struct CountingServer {
    std::atomic<std::size_t> sent{0};
    std::atomic<bool> gate_open{false};
    TlsServer server{[this](httplib::Server& s) {
        s.Get("/big", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(
                64 * 1024, "application/octet-stream",
                [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    // Hold the rest back until the test opens the gate.
                    if (offset > 0) {
                        while (!gate_open && server_alive()) std::this_thread::sleep_for(1ms);
                    }
                    // Four pieces of 16 KiB make up the declared 64 KiB. Only the first goes out
                    // while the gate is shut.
                    const std::string piece(16 * 1024, 'z');
                    // Returning false ends the response, and a piece that could not be written is
                    // not counted.
                    if (!sink.write(piece.data(), piece.size())) return false;  // reader gone
                    sent += piece.size();
                    return true;
                });
        });
    }};
    // Lets a handler leave the gate loop when the server stops with the gate still shut; otherwise
    // its thread would loop for ever.
    bool server_alive() const { return !server.stopping(); }
};

TEST(DownloadManager, DroppedManagerLetsTheTransferFinish) {
    CountingServer counting;
    Targets targets;
    http::HttpOptions options;
    options.extra_ca_bundle = counting.server.ca_bundle_path();
    const auto runtime = make_runtime();
    {
        // The inner scope ends the manager's life while the runtime outside it lives on, so only
        // the manager is lost. With the gate shut, 48 KiB are still to come at that moment.
        DownloadManager manager = DownloadManager::start(
            runtime,
            targets.requests({{"Marrowfell Client", counting.server.url("/big")}}, kChecked),
            settings_with(options));
        while (counting.sent == 0) std::this_thread::sleep_for(1ms);
    }  // dropped mid-transfer
    counting.gate_open = true;
    // If the transfer stopped with its manager, the count would stay short for ever; the deadline
    // turns that into a failed check instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (counting.sent < 64 * 1024 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(counting.sent.load(), 64u * 1024);  // the client kept reading to the end
}

// Closing the window destroys the runtime while a transfer waits on a silent server:
// the destruction returns at once instead of waiting for the stall limit, and the
// abandoned batch sends nothing more.
TEST(DownloadManager, DestroyingTheRuntimeAbandonsTheBatch) {
    CountingServer counting;  // the gate stays shut: the body stalls after one piece
    http::HttpOptions options;
    options.extra_ca_bundle = counting.server.ca_bundle_path();
    auto runtime = make_runtime();
    Targets targets;
    DownloadManager manager = DownloadManager::start(
        runtime, targets.requests({{"Marrowfell Client", counting.server.url("/big")}}, kChecked),
        settings_with(options));
    Lines seen;
    // Waits for the first Progress, so that the transfer is known to be inside its body when the
    // runtime goes.
    while (std::find_if(seen.begin(), seen.end(), [](const std::string& l) {
               return l.starts_with("Progress");
           }) == seen.end()) {
        if (auto m = manager.poll()) {
            std::vector<DownloadMessage> one;
            // describe gets one message at a time, so it neither folds nor compares progress here
            // and front is the line for that message.
            one.push_back(std::move(*m));
            seen.push_back(describe(one).front());
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
    const auto before = std::chrono::steady_clock::now();
    runtime.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);  // far below the 60 s limit
    // Checked without a waiting loop: once the destruction has returned, the batch has to count as
    // finished already.
    EXPECT_TRUE(manager.finished());
    // Messages queued before the destruction may still be read, but they can only be further
    // Progress: an abandoned batch reports no completion, no error and no AllDone.
    while (auto m = manager.poll()) {
        EXPECT_TRUE(std::holds_alternative<message::Progress>(*m));
    }
}

// Unlike in Batches, the CDN and the targets belong to the single test, so its request counts
// start from nothing and published names cannot clash with another test's.
class SignedBatches : public testing::TwoMinisignKeys {
protected:
    // The parameter hides the static function of the same name, so the body uses the key it was
    // given; an empty one turns the signature check off.
    Lines run_batch(const std::string& name, const signing::ReleaseKey& release_key) {
        const auto runtime = make_runtime();
        DownloadManager manager = DownloadManager::start(
            runtime, targets.requests({{"Marrowfell Client", files.url(name)}}),
            settings_with(testing::trusting_test_authority(), release_key));
        return describe(testing::collect_batch(manager));
    }
    static signing::ReleaseKey release_key() {
        return signing::ReleaseKey::from_setting(key_->public_line());
    }

    LoopbackCdn files;  // builds and their signatures, published by the test
    Targets targets;
};

// Signatures are made over these compressed bytes, not over the digits inside them.
const std::string kPayload = kDigits;

TEST_F(SignedBatches, ASignedBuildArrivesAsAnUnsignedOneWould) {
    files.put("c.zst", std::string(kPayload));
    files.put("c.zst.minisig", key_->sign(kPayload));
    files.put("legacy.zst", std::string(kPayload));
    files.put("legacy.zst.minisig", key_->sign(kPayload, true));
    // The same messages as for "payload" in Batches: a signature that passes adds no line of its
    // own.
    const Lines delivered{"TotalSize(0," + kDigitsSize + ")", "Started(0)",
                          "TotalSize(0," + kDigitsSize + ")", "Progress(0," + kDigitsSize + ")",
                          "Completed(0,0123456789)",          "AllDone"};
    EXPECT_EQ(run_batch("c.zst", release_key()), delivered);
    EXPECT_EQ(run_batch("legacy.zst", release_key()), delivered);
    // One request for each of the two signed builds. The count is not reset, so the same 2 after
    // the batch without a key shows that it added none.
    EXPECT_EQ(files.signature_requests(), 2);
    // Without a key nobody asks for a signature.
    EXPECT_EQ(run_batch("c.zst", signing::ReleaseKey{}), delivered);
    EXPECT_EQ(files.signature_requests(), 2);
}

TEST_F(SignedBatches, ABuildItsSignatureDoesNotCoverFailsItsItem) {
    std::string flipped(kPayload);
    // One bit changes in the fifth byte, right after the four-byte zstd magic, and the length
    // stays the same. The expected error is still the signature's and not the decoder's.
    flipped[4] ^= 0x01;
    files.put("flipped.zst", flipped);
    files.put("flipped.zst.minisig", key_->sign(kPayload));
    files.put("other.zst", std::string(kPayload));
    // A correct signature over the right bytes, but by a key the batch was not given, so the error
    // names that key instead of reporting a mismatch.
    files.put("other.zst.minisig", other_key_->sign(kPayload));
    const std::string other_id =
        signing::key_id_text(signing::PublicKey::parse(other_key_->public_line())->key_id);
    // Both rows reach full progress before the error, so the verdict on the signature is reported
    // after the whole body has arrived.
    const struct {
        std::string name;
        Lines expected;
    } rows[] = {
        {"flipped.zst",
         {"TotalSize(0," + kDigitsSize + ")", "Started(0)", "TotalSize(0," + kDigitsSize + ")",
          "Progress(0," + kDigitsSize + ")",
          "Error(0,Signature check failed: signature does not match)", "AllDone"}},
        {"other.zst",
         {"TotalSize(0," + kDigitsSize + ")", "Started(0)", "TotalSize(0," + kDigitsSize + ")",
          "Progress(0," + kDigitsSize + ")",
          "Error(0,Signature check failed: unknown key " + other_id + ")", "AllDone"}},
    };
    for (const auto& row : rows) EXPECT_EQ(run_batch(row.name, release_key()), row.expected);
}

// A build without a signature could never be installed, so it is not even fetched.
TEST_F(SignedBatches, AnUnsignedBuildFailsWithoutItsDownload) {
    files.put("unsigned.zst", std::string(kPayload));
    // The signature is asked for after Started and before the build: its 404 ends the item with no
    // second TotalSize and no Progress.
    EXPECT_EQ(run_batch("unsigned.zst", release_key()),
              (Lines{"TotalSize(0," + kDigitsSize + ")", "Started(0)",
                     "Error(0,Signature check failed: signature file missing (HTTP 404 Not Found))",
                     "AllDone"}));
    // The size probe and the signature request did take place, so this list does not count them; a
    // GET for the build would appear in it.
    EXPECT_EQ(files.gets(), std::vector<std::string>{});
}

}  // namespace
}  // namespace marrowfell::download
