// The launcher's frame logic against a real HTTPS CDN on loopback, with a
// temporary home, install folder and settings folder, a headless Dear ImGui
// context for the screens, and a clock the tests move by hand.
#include "app/launcher_app.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>

#include "platform/folder_lock.hpp"
#include "runtime/runtime.hpp"
#include "settings/manifest_timestamp.hpp"
#include "shortcut/desktop_entry.hpp"
#include "support/headless_imgui.hpp"
#include "support/loopback_cdn.hpp"
#include "support/manual_clock.hpp"
#include "support/minisign_key.hpp"
#include "support/recording_process.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_fixture.hpp"
#include "support/zstd_payload.hpp"

namespace marrowfell::app {
namespace {

using namespace std::chrono_literals;
using testing::HeadlessImGui;
using testing::RecordingFrameHost;
using testing::TempDir;

// manifest() spells the same key out inside its JSON text, so the two have to change together;
// otherwise the launcher would find no build for its platform.
constexpr std::string_view kPlatform = "linux-x64";
// The desktop entry and icon files in the applications folder carry this id in their names, and
// the test of stale files builds its names from it.
constexpr std::string_view kBundleId = "com.marrowfell";

// The manifest the launcher finds next.
void set_manifest(testing::LoopbackCdn& cdn, std::string text) {
    // Tests call this again for the same name to publish a newer manifest while a launcher is
    // running.
    cdn.put("latest.json", std::move(text), "application/json");
}

// Builds the JSON by joining strings, without escaping, so arguments must not contain quotes,
// except launcher_part, which is inserted as ready JSON. An empty client_url leaves out the
// platform entry: manifest("0.0.0", "") gives {"client":{"version":"0.0.0"},"updated":"today"}.
std::string manifest(std::string_view client_version, std::string_view client_url,
                     std::string_view launcher_part = "") {
    std::string text = R"({"client":{"version":")" + std::string(client_version) + '"';
    if (!client_url.empty()) text += R"(,"linux-x64":{"url":")" + std::string(client_url) + R"("})";
    text += "}";
    if (!launcher_part.empty()) text += R"(,"launcher":)" + std::string(launcher_part);
    text += R"(,"updated":"today"})";
    return text;
}

// Owns everything the launcher touches: the folders, the clock, the process control, the
// diagnostics stream and the screen context. The launchers made here point back into the fixture,
// so they must not outlive it; tests keep them in local pointers, which go first. Files such as
// the accepted licence or an installed client are set up before make_app.
class LauncherAppTest : public ::testing::Test {
protected:
    // Only the install folder and the folder of the running launcher are created here. The
    // script's exact bytes matter later: tests compare them with the copy put into the install
    // folder and with the .old file left by a self-update.
    LauncherAppTest() {
        std::filesystem::create_directories(install_dir);
        std::filesystem::create_directories(exe_dir);
        testing::write_file(running_exe, "#!/bin/sh\nexit 0\n");
        std::filesystem::permissions(running_exe, std::filesystem::perms(0755));
    }

    // Builds a fresh context per launcher, each with its own runtime, while clock, process log and
    // diagnostics are shared by all launchers of a test. The release key is copied as it stands at
    // the call, so a derived fixture has to set it earlier.
    LauncherContext context(std::string cdn_url) {
        LauncherContext c;
        c.runtime = runtime::Runtime::create().value();
        c.clock = clock;
        c.process = process;
        c.http_options.extra_ca_bundle = testing::TestPki::instance().ca_bundle_path().string();
        c.http_options.connect_timeout = 5s;
        c.http_options.stall_timeout = 10s;
        // Copied only after the certificate bundle and the timeouts are set, so that the update
        // check inherits them and adds its limit on the total time.
        c.update_check_options = c.http_options;
        c.update_check_options.total_timeout = 10s;
        c.cdn_url = std::move(cdn_url);
        c.platform_key = std::string(kPlatform);
        // The tests offer 0.0.67 as the newer launcher; raising this value past it would turn
        // those offers into old versions.
        c.own_version = "0.0.66";
        c.eula_url = "https://marrowfell.test/eula";
        // 64 shifted left by 20 is 67,108,864 bytes, or 64 MiB.
        c.max_build_bytes = std::uint64_t{64} << 20;
        c.release_key = release_key;
        c.config_dir = config_dir;
        c.install_dir = install_dir;
        // Reports the script in the temporary folder, so that a self-update replaces that file and
        // not the test binary. This and the callbacks below capture the fixture by pointer.
        c.executable_path = [this]() -> Result<std::filesystem::path> { return running_exe; };
        c.create_shortcut = [this](const std::filesystem::path& launcher) {
            return shortcut::create_desktop_entry(applications_dir, launcher, kBundleId);
        };
        c.shortcut_exists = [this] {
            return shortcut::desktop_entry_exists(applications_dir, kBundleId);
        };
        c.remove_shortcut_leftovers = [this] {
            shortcut::remove_stale_desktop_entry_files(applications_dir, kBundleId);
        };
        c.open_url = [this](std::string_view url) { opened_urls.emplace_back(url); };
        // The stream is not cleared between launchers, so a test that checks it sees the output of
        // each one it has started.
        c.diagnostics = &diagnostics;
        return c;
    }

    std::unique_ptr<LauncherApp> make_app(std::string cdn_url, std::vector<std::string> args = {}) {
        return std::make_unique<LauncherApp>(context(std::move(cdn_url)),
                                             parse_command_line(std::move(args)));
    }

    // One update inside one ImGui frame. The launcher's state moves on only here, whatever its
    // background work has finished in the meantime, and several tests rely on that.
    void frame(LauncherApp& app) {
        ui.frame([&] { app.update(host); });
    }

    // Frames every 10 ms until `done` holds; false when `limit` passes first.
    bool frames_until(LauncherApp& app, const std::function<bool()>& done,
                      std::chrono::milliseconds limit = 20s) {
        // Measured on the real clock, because downloads and pool threads take real time; the
        // manual clock moves only when a test advances it.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            // The frame comes before the question, so at least one frame is drawn even if the
            // condition already holds.
            frame(app);
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // The update check runs on the pool: frames until its answer has been applied.
    bool checked(LauncherApp& app) {
        // True means only that the launcher is not checking any more; the error screen counts as
        // well. Callers therefore go on to name the state they expect.
        return frames_until(app, [&] { return !holds<state::CheckingForUpdates>(app.state()); });
    }

    // Call it before make_app, so that the settings file is there when the launcher starts.
    // Without shortcut_created the run passes through the shortcut step before it launches.
    void accept_eula_earlier(bool shortcut_created = false) {
        settings::LauncherConfig config;
        config.eula_accepted = true;
        config.eula_accepted_at = 1;
        config.shortcut_created = shortcut_created;
        ASSERT_TRUE(config.save(config_dir));
    }

    // Puts a script in the client's place that leaves a record of how it was started. No version
    // is stored beside it, and the waiting screens show such a client as 0.0.0.
    void install_recording_client() {
        testing::write_recording_script(install_dir / "client", client_record);
    }

    // Lets the layout settle (the agreement box measures its content over a few
    // frames), then clicks the centre of the drawn text.
    void click(LauncherApp& app, std::string_view text) {
        // A failed lookup leaves only this helper, not the calling test, so the test's next check
        // fails as well.
        for (int i = 0; i < 3; ++i) frame(app);
        const auto found = ui.find_text(text);
        ASSERT_TRUE(found.has_value()) << "no text " << text;
        // The callback draws the launcher during the click, so its reaction has already been
        // applied when this returns, and tests can check the state right away.
        ui.click(found->centre(), [&] {
            app.update(host);
            return false;
        });
    }

    // Declared first because the paths below are built from it, and members are initialised in the
    // order of their declaration.
    TempDir home;
    std::filesystem::path install_dir = home / "install";
    std::filesystem::path exe_dir = home / "downloads";
    std::filesystem::path running_exe = exe_dir / "marrowfell-launcher";
    std::filesystem::path config_dir = home / "config";
    std::filesystem::path applications_dir = home / "applications";
    std::filesystem::path client_record = home / "client-record";
    // Shared with the launcher's context, so advancing it here moves the launcher's time too. It
    // starts at 1,700,000,000 seconds, the value found in the saved acceptance and in the manifest
    // address.
    std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
    // Logs spawn, sleep and exit in order. An exit is only noted, so the test lives on, but a
    // spawned program does run: the client script leaves its record.
    std::shared_ptr<testing::RecordingProcessControl> process =
        std::make_shared<testing::RecordingProcessControl>();
    std::ostringstream diagnostics;
    std::vector<std::string> opened_urls;
    signing::ReleaseKey release_key;  // none, as built by default
    HeadlessImGui ui;
    RecordingFrameHost host;
};

// Fails the test when the launcher is in another state, yet still returns an empty S, so a chained
// .text does not throw. A reference to the real state is good only until a frame changes that
// state.
template <class S>
const S& expect_state(const LauncherApp& app) {
    EXPECT_TRUE(holds<S>(app.state())) << "state index " << app.state().index();
    static const S empty{};
    return holds<S>(app.state()) ? std::get<S>(app.state()) : empty;
}

// Nothing listens on port 1 of the loopback address.
const std::string kOffline = "https://127.0.0.1:1";

// No settings have been saved, so the launcher opens on the licence. Accepting it leads to the
// update check, which fails because there is neither a network nor an installed client.
TEST_F(LauncherAppTest, FirstRunOfflineAcceptsTheEulaThenShowsTheDownloadErrorAndRetryChecksAgain) {
    auto app = make_app(kOffline);
    frame(*app);
    expect_state<state::Eula>(*app);
    EXPECT_TRUE(host.repaint_requests.empty()) << "the EULA screen draws only on input";

    click(*app, "I agree to the Marrowfell End User License Agreement");
    EXPECT_TRUE(app->eula_checkbox());
    click(*app, "Install");

    // Read back from disk, to show that the acceptance was saved before the check ended, with the
    // time taken from the manual clock.
    const auto saved = settings::LauncherConfig::load(config_dir);
    EXPECT_TRUE(saved.eula_accepted);
    EXPECT_EQ(saved.eula_accepted_at, std::optional<std::uint64_t>(1'700'000'000));

    ASSERT_TRUE(frames_until(*app, [&] { return holds<state::Error>(app->state()); }));
    const std::string expected =
        "Cannot download client: error sending request for url "
        "(https://127.0.0.1:1/latest.json?nocache=1700000000)\n\n"
        "Please check your internet connection.";
    EXPECT_EQ(expect_state<state::Error>(*app).text, expected);
    EXPECT_TRUE(ui.find_text("Installation Error").has_value());

    // The address carries the clock's seconds as nocache, so five seconds more must show up as
    // 1700000005; the old error text would still end in 0.
    clock->advance(5s);
    click(*app, "Retry");
    ASSERT_TRUE(frames_until(*app, [&] { return holds<state::Error>(app->state()); }));
    EXPECT_NE(expect_state<state::Error>(*app).text.find("nocache=1700000005"), std::string::npos)
        << "Retry runs a fresh check with a fresh address";
}

// With a client installed, a failed check is no error: the launcher starts what it has.
TEST_F(LauncherAppTest, OfflineWithClientAndShortcutDoneStartsTheClientWithoutAWord) {
    accept_eula_earlier(/*shortcut_created=*/true);
    install_recording_client();
    auto app = make_app(kOffline);

    ASSERT_TRUE(checked(*app));
    expect_state<state::Launching>(*app);
    // The launching state is entered in one frame and acted on in the next, so its screen is drawn
    // before the client starts.
    frame(*app);

    EXPECT_TRUE(app->finished());
    // The exact count shows that nothing else was asked of the process control: spawn, a pause of
    // 500 ms, then exit.
    ASSERT_EQ(process->log.size(), 3u);
    EXPECT_EQ(process->log[0], "spawn " + (install_dir / "client").string());
    EXPECT_EQ(process->log[1], "sleep 500");
    EXPECT_EQ(process->log[2], "exit 0");
    // The record holds the folder the client ran in, followed by its arguments, so a single entry
    // means that there were none.
    const auto record = testing::split_record(testing::wait_for_file(client_record));
    ASSERT_EQ(record.size(), 1u) << "the client gets no arguments";
    EXPECT_EQ(std::filesystem::path(record[0]), install_dir);
    EXPECT_TRUE(diagnostics.str().empty());
}

// 0.0.67 is newer than the launcher's own 0.0.66, but the manifest gives no address for this
// platform. That must not block the run, so the client is the only item in the batch.
TEST_F(LauncherAppTest, NewerLauncherWithoutAddressIsPassedOverAndTheClientDownloads) {
    accept_eula_earlier();
    testing::LoopbackCdn cdn;
    cdn.put("client.zst", testing::zstd_frame("client build"));
    set_manifest(cdn, manifest("1.4.2", cdn.url("client.zst"), R"({"version":"0.0.67"})"));
    auto app = make_app(cdn.base_url());

    ASSERT_TRUE(checked(*app));
    expect_state<state::Downloading>(*app);
    ASSERT_EQ(app->progress().items.size(), 1u);
    EXPECT_EQ(app->progress().items[0].name, "Marrowfell Client");
    EXPECT_TRUE(app->is_update());

    // The saved settings do not have the shortcut flag, so the finished batch leads to the
    // shortcut step and not straight to the launch.
    ASSERT_TRUE(frames_until(*app, [&] { return holds<state::CreatingShortcut>(app->state()); }));
    EXPECT_EQ(testing::read_file(install_dir / "client"), "client build");
    EXPECT_EQ(app->progress().items[0].status.kind, download::DownloadStatusKind::Complete);
    // Built without a release key: no signature asked for, no signing time kept.
    EXPECT_EQ(cdn.signature_requests(), 0);
    EXPECT_FALSE(std::filesystem::exists(settings::manifest_timestamp_path(config_dir)));
}

// The manifest offers 0.0.0, the version the launcher assumes for a client without a recorded one,
// so nothing is newer and the build is not requested.
TEST_F(LauncherAppTest, InstalledClientAndNothingNewGoesThroughTheShortcutStepToTheLaunch) {
    accept_eula_earlier();
    install_recording_client();
    testing::LoopbackCdn cdn;
    set_manifest(cdn, manifest("0.0.0", cdn.url("client.zst")));
    auto app = make_app(cdn.base_url());

    ASSERT_TRUE(checked(*app));
    expect_state<state::CreatingShortcut>(*app);
    EXPECT_EQ(cdn.requests("client.zst"), 0);

    // One frame does the whole step: it copies the launcher into the install folder, writes the
    // desktop entry and saves the flag. The next run skips the step on finding all three.
    frame(*app);
    expect_state<state::Launching>(*app);
    EXPECT_EQ(testing::read_file(install_dir / "launcher"), "#!/bin/sh\nexit 0\n");
    EXPECT_TRUE(shortcut::desktop_entry_exists(applications_dir, kBundleId));
    EXPECT_TRUE(settings::LauncherConfig::load(config_dir).shortcut_created);

    frame(*app);
    EXPECT_TRUE(app->finished());

    // The next run finds the launcher copy, the flag and the entry: no shortcut step.
    // The first launcher has ended, and its hold on the folder with it. (The client it
    // started may share the lock's descriptor for a moment while it replaces its
    // program, so the next launcher may need another frame for the lock.)
    app.reset();
    // Both launchers write to the same log, so the entries of the first are dropped.
    process->log.clear();
    auto second = make_app(cdn.base_url());
    EXPECT_TRUE(
        frames_until(*second, [&] { return !holds<state::CheckingForUpdates>(second->state()); }));
    expect_state<state::Launching>(*second);
    // The CDN counts across both launchers: one check each.
    EXPECT_EQ(cdn.requests("latest.json"), 2);
}

// With --update-from naming the installed version, the launcher waits for something newer instead
// of starting the client.
TEST_F(LauncherAppTest, UpdateFromWaitsCountsDownAndChecksAgainAfterThirtySeconds) {
    accept_eula_earlier(true);
    install_recording_client();
    testing::LoopbackCdn cdn;
    set_manifest(cdn, manifest("0.0.0", cdn.url("client.zst")));
    auto app = make_app(cdn.base_url(), {"--update-from=0.0.0"});

    ASSERT_TRUE(checked(*app));
    EXPECT_EQ(expect_state<state::Waiting>(*app).text,
              "Waiting for update...\n\nYour version: 0.0.0\nLatest available: 0.0.0\n\n"
              "Checking again in 30 seconds...");
    EXPECT_TRUE(ui.find_text("Next check in 30 seconds").has_value());
    // The waiting screen asks for a new frame every 50 ms, which keeps the countdown moving
    // without input.
    EXPECT_EQ(host.repaint_requests.back(), 50ms);

    clock->advance(1s);
    frame(*app);
    EXPECT_TRUE(ui.find_text("Next check in 29 seconds").has_value());

    // 1 s and 28.999 s make 29.999 s, one millisecond short of the next check, so there must still
    // be just the one request.
    clock->advance(28s + 999ms);
    frame(*app);
    expect_state<state::Waiting>(*app);
    EXPECT_EQ(cdn.requests("latest.json"), 1);

    // The launcher really starts this file at the end, so its content is a script that can run.
    const std::string kNewerClient = "#!/bin/sh\n# 1.4.3\n";
    cdn.put("client.zst", testing::zstd_frame(kNewerClient));
    // Published before the last millisecond passes, so that the check started by the next frame
    // already finds 1.4.3.
    set_manifest(cdn, manifest("1.4.3", cdn.url("client.zst")));
    clock->advance(1ms);
    frame(*app);
    expect_state<state::CheckingForUpdates>(*app);  // the check starts in the frame the 30 s pass
    ASSERT_TRUE(checked(*app));
    EXPECT_EQ(cdn.requests("latest.json"), 2);
    expect_state<state::Downloading>(*app);
    ASSERT_TRUE(frames_until(*app, [&] { return app->finished(); }));
    EXPECT_EQ(testing::read_file(install_dir / "client"), kNewerClient);
}

// The same situation as with --update-from, but --must-update selects the wording that names the
// server.
TEST_F(LauncherAppTest, MustUpdateWaitsWithTheServerText) {
    accept_eula_earlier(true);
    install_recording_client();
    testing::LoopbackCdn cdn;
    set_manifest(cdn, manifest("0.0.0", cdn.url("client.zst")));
    auto app = make_app(cdn.base_url(), {"--must-update"});

    ASSERT_TRUE(checked(*app));
    EXPECT_EQ(expect_state<state::Waiting>(*app).text,
              "Update required by server...\n\nInstalled: 0.0.0\nLatest available: 0.0.0\n\n"
              "Waiting for update to be published...\nChecking again in 30 seconds...");
}

// The manifest names a build the CDN does not have. The error screen keeps the download manager,
// so the failed item can still be shown with its own message.
TEST_F(LauncherAppTest, FailedItemShowsItsTextAndRetryDropsTheManagerAndDownloadsAgain) {
    accept_eula_earlier();
    testing::LoopbackCdn cdn;
    set_manifest(cdn, manifest("1.4.2", cdn.url("missing.zst")));
    auto app = make_app(cdn.base_url());

    ASSERT_TRUE(frames_until(*app, [&] { return holds<state::Error>(app->state()); }));
    EXPECT_EQ(expect_state<state::Error>(*app).text, "HTTP 404 Not Found");
    EXPECT_TRUE(app->has_download_manager());
    EXPECT_EQ(app->progress().items[0].status.message, "HTTP 404 Not Found");

    cdn.put("missing.zst", testing::zstd_frame("now present"));
    click(*app, "Retry");
    // The new check may already have ended by the time the click returns, and a new manager may
    // then exist. So the test rules out only the combination that would betray the old one: a
    // manager present while still checking.
    EXPECT_FALSE(app->has_download_manager() && holds<state::CheckingForUpdates>(app->state()));
    ASSERT_TRUE(frames_until(*app, [&] { return holds<state::CreatingShortcut>(app->state()); }));
    EXPECT_EQ(testing::read_file(install_dir / "client"), "now present");
}

// The download runs without frames while its results wait to be applied, so a small batch can be
// complete before the launcher has shown any progress.
TEST_F(LauncherAppTest, AWholeBatchAppliedInOneFrameInstallsInThatFrame) {
    accept_eula_earlier();
    testing::LoopbackCdn cdn;
    cdn.put("client.zst", testing::zstd_frame("tiny"));
    set_manifest(cdn, manifest("1.4.2", cdn.url("client.zst")));
    auto app = make_app(cdn.base_url());

    ASSERT_TRUE(checked(*app));
    expect_state<state::Downloading>(*app);
    // Let the batch finish entirely before the next frame drains it.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Draws no frames on purpose: a frame would apply part of the results, and the case of
    // everything arriving at once would not occur.
    while (!app->download_batch_ended() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(app->download_batch_ended());

    frame(*app);
    expect_state<state::CreatingShortcut>(*app);
    EXPECT_EQ(testing::read_file(install_dir / "client"), "tiny");
}

// The manifest offers a newer launcher as well as a newer client. The launcher goes first and
// alone; the client is left to the new launcher, so none is installed here.
TEST_F(LauncherAppTest, NewerLauncherReplacesTheRunningExecutableAndHandsOverWithTheSameArguments) {
    accept_eula_earlier();
    testing::LoopbackCdn cdn;
    // A new launcher says when its window is open; this one says so at once.
    const std::string new_launcher =
        "#!/bin/sh\n# new launcher\nprintf y >&\"$MARROWFELL_WINDOW_READY_FD\"\n";
    cdn.put("launcher.zst", testing::zstd_frame(new_launcher));
    set_manifest(cdn, manifest("1.4.2", cdn.url("client.zst"),
                               R"({"version":"0.0.67","linux-x64":{"url":")" +
                                   cdn.url("launcher.zst") + R"("}})"));
    auto app = make_app(cdn.base_url(), {"--must-update", "--update-from=1.0"});

    ASSERT_TRUE(checked(*app));
    ASSERT_EQ(app->progress().items.size(), 1u);
    EXPECT_EQ(app->progress().items[0].name, "Marrowfell Launcher");
    ASSERT_TRUE(frames_until(*app, [&] { return app->finished(); }));

    EXPECT_EQ(testing::read_file(running_exe), new_launcher);
    // The previous executable is moved aside, not deleted, and keeps its content.
    EXPECT_EQ(testing::read_file(exe_dir / "marrowfell-launcher.old"), "#!/bin/sh\nexit 0\n");
    ASSERT_FALSE(process->log.empty());
    // Only the first and last entries are fixed: the new launcher is spawned from the old path,
    // and the old one exits after that.
    EXPECT_EQ(process->log.front(), "spawn " + running_exe.string());
    EXPECT_EQ(process->log.back(), "exit 0");
    EXPECT_FALSE(std::filesystem::exists(install_dir / "client"));
}

// Another launcher at work on the folder (its lock taken here through a descriptor of
// our own, which flock treats as another holder): this one keeps drawing its status
// screen and asks nothing of the CDN until the folder is free, then clears what a
// killed launcher left staged, and nothing else. The settings and menu folders, shared
// by every launcher of the user, are cleared at once, without waiting for the folder.
TEST_F(LauncherAppTest, ASecondLauncherWaitsForTheFolderThenClearsOnlyStaleStagedFiles) {
    accept_eula_earlier(true);
    install_recording_client();
    testing::write_file(install_dir / ".client.tmp-Ab12Cd", "half a client");
    // A transfer's validator, staged under a name that carries the build's digest.
    const std::string validator = "..client.part-" + std::string(64, 'e') + ".validator.tmp-Vv11Ww";
    testing::write_file(install_dir / validator, "\"etag\"");
    testing::write_file(install_dir / "notes.txt", "the user's");
    const std::filesystem::path settings_folder = config_dir / "Marrowfell";
    for (const char* name : {".launcher_config.json.tmp-Xy12Zw", ".manifest_timestamp.tmp-Qw34Er",
                             ".user.json.tmp-Ab12Cd"})
        testing::write_file(settings_folder / name, "half written");
    const std::string entry = std::string(kBundleId) + ".launcher.desktop";
    for (const std::string& name :
         {"." + entry + ".tmp-Zz99Yy", "." + std::string(kBundleId) + ".launcher.png.tmp-Aa11Bb",
          std::string(".other.desktop.tmp-Cc22Dd")})
        testing::write_file(applications_dir / name, "half written");
    testing::LoopbackCdn cdn;
    set_manifest(cdn, manifest("0.0.0", ""));
    // Taken before the launcher exists, so it never finds the folder free. The result has two
    // layers: the outer one says that the attempt worked, the inner one holds the lock if it was
    // free.
    auto other = platform::FolderLock::try_lock(install_dir);
    ASSERT_TRUE(other && other->has_value());

    auto app = make_app(cdn.base_url());
    // Several frames, to show that the launcher stays on this screen and sends no request while it
    // waits.
    for (int i = 0; i < 5; ++i) frame(*app);
    expect_state<state::CheckingForUpdates>(*app);
    EXPECT_TRUE(ui.find_text("Checking for updates...").has_value());
    EXPECT_EQ(cdn.requests("latest.json"), 0);
    EXPECT_TRUE(std::filesystem::exists(install_dir / ".client.tmp-Ab12Cd"));
    EXPECT_TRUE(std::filesystem::exists(install_dir / validator));
    // The staged settings and timestamp files are gone although the folder is still locked; the
    // staged .user.json is not one of the launcher's own files and stays.
    EXPECT_EQ(testing::listing(settings_folder),
              (std::set<std::string>{"launcher_config.json", ".user.json.tmp-Ab12Cd"}));
    EXPECT_EQ(testing::listing(applications_dir),
              (std::set<std::string>{".other.desktop.tmp-Cc22Dd"}));

    // Empties the inner optional, which releases the lock; the launcher gets it in one of the
    // following frames.
    other->reset();
    ASSERT_TRUE(checked(*app));
    EXPECT_EQ(cdn.requests("latest.json"), 1);
    // Both staged files, the client and the validator, are cleared now that the lock is held,
    // while the user's notes and the client remain.
    EXPECT_EQ(testing::listing(install_dir), (std::set<std::string>{"client", "notes.txt"}));
}

// The lock is held from the check through the batch, and let go on the error screen
// so that another launcher may try.
TEST_F(LauncherAppTest, TheFolderIsHeldThroughTheBatchAndFreedOnTheErrorScreen) {
    accept_eula_earlier();
    testing::LoopbackCdn cdn;
    set_manifest(cdn, manifest("1.4.2", cdn.url("missing.zst")));
    auto app = make_app(cdn.base_url());

    ASSERT_TRUE(checked(*app));
    expect_state<state::Downloading>(*app);
    // No frame has run since the state was read, so even if the request has already failed, the
    // launcher has not seen it and still holds the lock. The attempt itself succeeds but yields no
    // lock.
    auto during = platform::FolderLock::try_lock(install_dir);
    ASSERT_TRUE(during);
    EXPECT_FALSE(during->has_value());

    ASSERT_TRUE(frames_until(*app, [&] { return holds<state::Error>(app->state()); }));
    // The launcher still exists here, so the lock was released by entering the error state and not
    // by its destruction.
    auto after = platform::FolderLock::try_lock(install_dir);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->has_value());
}

// A plain file takes the place of the settings folder, so the folder cannot be created and the
// save must fail.
TEST_F(LauncherAppTest, AFailedSaveOfTheAcceptanceShowsTheErrorAndKeepsItInMemory) {
    testing::write_file(config_dir / "Marrowfell", "a file where the folder goes");
    auto app = make_app(kOffline);
    frame(*app);
    click(*app, "I agree to the Marrowfell End User License Agreement");
    click(*app, "Install");

    const std::string& text = expect_state<state::Error>(*app).text;
    EXPECT_TRUE(text.starts_with("Failed to save config: ")) << text;
    // Something has to follow the prefix, namely the reason; its wording is left open because it
    // may come from the system.
    EXPECT_GT(text.size(), std::string_view("Failed to save config: ").size());
    EXPECT_TRUE(app->config().eula_accepted);
}

// The upload is expected in the first frame, while the check is still running, so the picture is
// ready when the launching screen needs it; the letters MF must then not be drawn.
TEST_F(LauncherAppTest, TheLaunchingScreenShowsTheLogoUploadedInTheFirstFrame) {
    accept_eula_earlier(true);
    install_recording_client();
    auto app = make_app(kOffline);
    frame(*app);
    ASSERT_EQ(host.uploads.size(), 1u);
    EXPECT_EQ(host.uploads[0].width, 256u);
    ASSERT_TRUE(checked(*app));
    EXPECT_TRUE(ui.find_text("Launching Marrowfell...").has_value());
    EXPECT_FALSE(ui.find_text("MF").has_value());
    frame(*app);
    EXPECT_EQ(host.uploads.size(), 1u) << "the logo is uploaded once";
}

// A launcher built with a release key, and the publisher's side of that key.
class SignedLauncherAppTest : public LauncherAppTest {
protected:
    // The base fixture and the key member are complete before this body runs, and make_app is
    // called later still, so each launcher in these tests gets the key.
    SignedLauncherAppTest() { release_key = signing::ReleaseKey::from_setting(key.public_line()); }

    // Publishes client build `content` as `name` with its signature, and a manifest
    // naming it signed at `signed_at`.
    void publish_signed(testing::LoopbackCdn& cdn, const std::string& name,
                        std::string_view content, std::uint64_t signed_at) {
        // The signature covers the compressed bytes as they are served, not the content inside
        // them.
        const std::string payload = testing::zstd_frame(content);
        cdn.put(name, payload);
        cdn.put(name + ".minisig", key.sign(payload));
        // One string is both served and signed; any difference between the two would make the
        // signature fail. The signing time travels in the signature's comment.
        const std::string text = manifest("1.4.2", cdn.url(name));
        set_manifest(cdn, text);
        cdn.put(
            "latest.json.minisig",
            key.sign(text, false, "timestamp:" + std::to_string(signed_at) + "\tfile:latest.json"),
            "text/plain");
    }
    std::string stamp_file() const {
        return testing::read_file(settings::manifest_timestamp_path(config_dir));
    }

    testing::MinisignKey key;
};

// The signing time is kept so that later runs can refuse a manifest signed before it.
TEST_F(SignedLauncherAppTest, ASignedReleaseInstallsAndItsSigningTimeIsKept) {
    accept_eula_earlier();
    testing::LoopbackCdn cdn;
    publish_signed(cdn, "client.zst", "signed client", 1'700'000'100);
    auto app = make_app(cdn.base_url());

    ASSERT_TRUE(frames_until(*app, [&] { return holds<state::CreatingShortcut>(app->state()); }));
    EXPECT_EQ(testing::read_file(install_dir / "client"), "signed client");
    EXPECT_EQ(stamp_file(), "1700000100\n");
    EXPECT_EQ(cdn.signature_requests(), 2);  // the manifest's and the build's
    EXPECT_EQ(settings::LauncherConfig::load(config_dir).eula_accepted, true);
}

TEST_F(SignedLauncherAppTest, AnOlderOrUnsignedManifestIsRefusedAndTheInstalledClientStarts) {
    accept_eula_earlier(/*shortcut_created=*/true);
    // The stored mark is 100 seconds later than the signing time of the manifest published below,
    // so its signature is valid but the manifest counts as older.
    ASSERT_TRUE(settings::save_manifest_timestamp(config_dir, 1'700'000'200));
    testing::LoopbackCdn cdn;
    publish_signed(cdn, "client.zst", "an older client", 1'700'000'100);

    // Nothing installed: the refusal is the error screen, and the mark stays.
    auto app = make_app(cdn.base_url());
    ASSERT_TRUE(frames_until(*app, [&] { return holds<state::Error>(app->state()); }));
    EXPECT_EQ(expect_state<state::Error>(*app).text,
              "Cannot download client: Invalid response from CDN: manifest is older than the one "
              "already accepted\n\nPlease check your internet connection.");
    EXPECT_EQ(stamp_file(), "1700000200\n");

    // A client installed and the signature gone: the client starts as it is.
    app.reset();
    install_recording_client();
    cdn.remove("latest.json.minisig");
    auto second = make_app(cdn.base_url());
    ASSERT_TRUE(checked(*second));
    expect_state<state::Launching>(*second);
    // Counted over both launchers: a refused manifest never leads to a download of the build it
    // names.
    EXPECT_EQ(cdn.requests("client.zst"), 0);
    EXPECT_EQ(stamp_file(), "1700000200\n");
    EXPECT_TRUE(diagnostics.str().empty()) << diagnostics.str();
}

// A signed manifest past its expiry is refused like a bad signature: the installed
// client starts, and standard error says why.
TEST_F(SignedLauncherAppTest, AnExpiredManifestStartsTheInstalledClient) {
    accept_eula_earlier(/*shortcut_created=*/true);
    install_recording_client();
    testing::LoopbackCdn cdn;
    std::string text = manifest("1.4.2", cdn.url("client.zst"));
    // Placed right after the first brace, and before the text is signed. The signature therefore
    // matches, and the expiry date alone causes the refusal.
    text.insert(text.find('{') + 1, R"("expires":"2001-01-01T00:00:00Z",)");
    set_manifest(cdn, text);
    cdn.put("latest.json.minisig", key.sign(text, false, "timestamp:1700000100\tfile:latest.json"),
            "text/plain");
    auto app = make_app(cdn.base_url());

    ASSERT_TRUE(checked(*app));
    expect_state<state::Launching>(*app);
    EXPECT_EQ(cdn.requests("client.zst"), 0);
    // The player sees only the launch, so the reason has to be found in the diagnostics.
    EXPECT_NE(diagnostics.str().find("manifest expired at 2001-01-01T00:00:00Z"), std::string::npos)
        << diagnostics.str();
}

// Unlike a refused manifest, a build that fails its signature ends on the error screen even though
// a client is installed; that client stays as it was.
TEST_F(SignedLauncherAppTest, ABuildItsSignatureDoesNotCoverShowsTheErrorAndInstallsNothing) {
    accept_eula_earlier();
    install_recording_client();
    const std::string installed = testing::read_file(install_dir / "client");
    testing::LoopbackCdn cdn;
    publish_signed(cdn, "client.zst", "new client", 1'700'000'100);
    std::string tampered = testing::zstd_frame("new client");
    // Flips one bit in the middle of the payload. The length stays the same and the published
    // signature is untouched, so it belongs to the original bytes only.
    tampered[tampered.size() / 2] ^= 0x01;
    cdn.put("client.zst", tampered);
    auto app = make_app(cdn.base_url());

    ASSERT_TRUE(frames_until(*app, [&] { return holds<state::Error>(app->state()); }));
    EXPECT_EQ(expect_state<state::Error>(*app).text,
              "Signature check failed: signature does not match");
    EXPECT_EQ(testing::read_file(install_dir / "client"), installed);
    EXPECT_TRUE(ui.find_text("Installation Error").has_value());
}

}  // namespace
}  // namespace marrowfell::app
