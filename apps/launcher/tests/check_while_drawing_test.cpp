// The update check against a CDN that is slow to answer, with the launcher in the
// real window under Xvfb: the window thread must go on drawing and answering the
// desktop while the manifest is on its way, not sit in the request.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/launcher_app.hpp"
#include "runtime/runtime.hpp"
#include "settings/launcher_config.hpp"
#include "support/manual_clock.hpp"
#include "support/recording_process.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_fixture.hpp"
#include "support/x11_window.hpp"
#include "support/xvfb.hpp"
#include "ui/shell.hpp"

namespace marrowfell::app {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Long enough for dozens of 50 ms repaints, short enough to keep the test quick.
constexpr auto kManifestDelay = 3s;

// A CDN that holds its answer to latest.json for kManifestDelay, and notes when the
// request came in and when the answer left. Written on the server's thread, read by
// the test once the window has closed (or while it polls the atomics).
class SlowCdn {
public:
    SlowCdn()
        : server_([this](httplib::Server& s) {
              s.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
                  request_at_ = SteadyClock::now();
                  ++requests_;
                  (void)server_.wait_unless_stopping(kManifestDelay);
                  res.set_content(R"({"client":{"version":"0.0.0"},"updated":"today"})",
                                  "application/json");
                  answer_at_ = SteadyClock::now();
              });
          }) {}

    std::string base_url() const { return server_.url(""); }
    int requests() const { return requests_.load(); }
    SteadyClock::time_point request_at() const { return request_at_.load(); }
    SteadyClock::time_point answer_at() const { return answer_at_.load(); }

private:
    std::atomic<int> requests_{0};
    std::atomic<SteadyClock::time_point> request_at_{};
    std::atomic<SteadyClock::time_point> answer_at_{};
    testing::TlsServer server_;
};

struct Frame {
    SteadyClock::time_point at;
    bool checking;  // the state the frame ended in
};

class CheckWhileDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
        // An installed client, its launcher copy and shortcut in place: a manifest with
        // nothing newer sends the launcher straight on to start the client.
        testing::write_recording_script(home_ / "install" / "client", home_ / "client-record");
        testing::write_file(home_ / "install" / "launcher", "#!/bin/sh\nexit 0\n");
        settings::LauncherConfig config;
        config.eula_accepted = true;
        config.eula_accepted_at = 1;
        config.shortcut_created = true;
        ASSERT_TRUE(config.save(home_ / "config"));
    }

    LauncherContext context(std::string cdn_url) const {
        LauncherContext c;
        c.runtime = runtime::Runtime::create().value();
        c.clock = std::make_shared<testing::ManualClock>();
        c.process = process_;
        c.http_options.extra_ca_bundle = testing::TestPki::instance().ca_bundle_path().string();
        c.http_options.connect_timeout = 5s;
        c.http_options.stall_timeout = 10s;
        c.update_check_options = c.http_options;
        c.update_check_options.total_timeout = 10s;
        c.cdn_url = std::move(cdn_url);
        c.platform_key = "linux-x64";
        c.own_version = "0.0.66";
        c.max_build_bytes = std::uint64_t{64} << 20;
        c.config_dir = home_ / "config";
        c.install_dir = home_ / "install";
        c.executable_path = [exe = home_ / "install" /
                                   "launcher"]() -> Result<std::filesystem::path> { return exe; };
        c.create_shortcut = [](const std::filesystem::path&) -> Status { return {}; };
        c.shortcut_exists = [] { return true; };
        c.open_url = [](std::string_view) {};
        return c;
    }

    testing::Xvfb xvfb_;
    testing::TempDir home_;
    std::shared_ptr<testing::RecordingProcessControl> process_ =
        std::make_shared<testing::RecordingProcessControl>();
};

TEST_F(CheckWhileDrawing, TheWindowKeepsDrawingWhileTheManifestIsHeldBack) {
    SlowCdn cdn;
    LauncherApp app(context(cdn.base_url()), parse_command_line(std::vector<std::string>{}));
    auto shell = ui::Shell::open({"Marrowfell Launcher", 500, 420, {}});
    ASSERT_TRUE(shell.has_value()) << shell.error().message;

    // Half a second into the wait the desktop asks, as window managers do, whether
    // the window is alive; a window that does not read its events never replies.
    std::optional<SteadyClock::time_point> ping_reply_at;
    std::jthread desktop([&, window = testing::x11_window_id(glfwGetCurrentContext())] {
        const auto no_request_by = SteadyClock::now() + kManifestDelay;
        while (cdn.requests() == 0 && SteadyClock::now() < no_request_by)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(500ms);
        if (testing::x11_ping(window, 1s)) ping_reply_at = SteadyClock::now();
    });

    std::vector<Frame> frames;
    // Should the check never end, the window still closes and the test fails below.
    const auto give_up_at = SteadyClock::now() + 3 * kManifestDelay;
    const auto ran = (*shell)->run([&](ui::FrameHost& host) {
        app.update(host);
        const bool checking = holds<state::CheckingForUpdates>(app.state());
        frames.push_back({SteadyClock::now(), checking});
        // Closed in the frame the answer is applied: the launch step, which would
        // start the client, belongs to the next frame and never runs.
        if (!checking || SteadyClock::now() > give_up_at)
            glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE);
    });
    ASSERT_TRUE(ran.has_value()) << ran.error().message;
    desktop.join();

    ASSERT_EQ(cdn.requests(), 1);
    const auto request_at = cdn.request_at();
    const auto answer_at = cdn.answer_at();
    ASSERT_GE(answer_at - request_at, kManifestDelay - 100ms) << "the CDN held its answer";
    ASSERT_FALSE(frames.empty());
    EXPECT_LT(frames.front().at, answer_at) << "the first frame waited for the answer";

    int held_frames = 0;
    auto longest_gap = SteadyClock::duration::zero();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].at > request_at && frames[i].at < answer_at) {
            ++held_frames;
            EXPECT_TRUE(frames[i].checking) << "frame " << i << " moved on before the answer";
        }
        if (i > 0) longest_gap = std::max(longest_gap, frames[i].at - frames[i - 1].at);
    }
    // About 60 at one frame per 50 ms; a window thread waiting in the request draws none.
    EXPECT_GE(held_frames, 10);
    EXPECT_LT(longest_gap, 1500ms) << "a frame waited most of the delay for the next";

    ASSERT_TRUE(ping_reply_at.has_value()) << "the window did not answer the ping within 1 s";
    EXPECT_LT(*ping_reply_at, answer_at);

    EXPECT_FALSE(frames.back().checking) << "the answer was never applied";
    EXPECT_TRUE(holds<state::Launching>(app.state())) << "state index " << app.state().index();
    EXPECT_TRUE(process_->log.empty()) << "nothing is started before the launch step";
}

}  // namespace
}  // namespace marrowfell::app
