/*
 * Installs clients and launchers into temporary folders and checks what is left on disk, which
 * process steps were taken and in what order, and which error text comes back. Local helpers first
 * stage a compressed payload beside its target through the download pipeline, then hand the staged
 * file to the real install functions. A recording process control logs stops, waits, spawns and
 * exits, so a test can show that a failed staging disturbed nothing. Failures are provoked with
 * damaged payloads, refused or limited writes, a tiny file system and a child process killed at
 * chosen system calls. The closing tests cover the launcher's own copy, starting the client and
 * the shortcut check.
 */
#include "app/install.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include "download/build_pipeline.hpp"
#include "platform/os_error.hpp"
#include "support/child_process.hpp"
#include "support/forked.hpp"
#include "support/programs.hpp"
#include "support/recording_process.hpp"
#include "support/temp_dir.hpp"
#include "support/zstd_payload.hpp"

namespace marrowfell::app {
namespace {

namespace fs = std::filesystem;
using testing::listing;
using testing::mode_of;
using testing::outcome;
using testing::payload_of;
using testing::read_file;
using testing::RecordingProcessControl;
using testing::write_file;
using testing::zstd_frame;

// Far above every build made here; the ceiling's own tests choose theirs.
constexpr std::uint64_t kCeiling = std::uint64_t{64} << 20;

// A build staged beside `target` the way a download stages it, then installed: a
// build that cannot be staged is reported in installation's words and installs nothing,
// as the download reports it.
std::optional<std::string> staging_failure(const ByteBuffer& payload, const fs::path& target,
                                           std::uint64_t ceiling,
                                           std::optional<platform::StagedFile>& staged) {
    // The steps must run in this order, and the first failure ends them. An empty return means
    // success and is the only case in which `staged` holds a file, so callers may dereference it
    // only then.
    auto pipeline = download::BuildPipeline::create({target, ceiling}, {}, nullptr);
    if (!pipeline) return pipeline.error().message;
    // The whole payload goes in as one piece.
    if (auto taken = pipeline->take(payload.bytes()); !taken) return taken.error().message;
    auto built = pipeline->finish();
    if (!built) return built.error().message;
    staged.emplace(std::move(*built));
    return std::nullopt;
}

// Shares its name with the function under test but takes a raw payload instead of a staged file.
// The prefix is added only to staging errors; errors from app::install_client pass through
// unchanged, so that function must supply the same wording itself.
Status install_client(ByteBuffer payload, const fs::path& install_dir,
                      platform::ProcessControl& process, std::uint64_t ceiling) {
    std::optional<platform::StagedFile> staged;
    if (auto failed = staging_failure(payload, install_dir / "client", ceiling, staged))
        return fail("Failed to install client: " + *failed);
    return app::install_client(std::move(*staged), process);
}

Status install_launcher_update(ByteBuffer payload, const fs::path& exe,
                               const std::vector<std::string>& args,
                               platform::ProcessControl& process, std::uint64_t ceiling) {
    // Here the target is the launcher's own path, so the new build is staged in the launcher's
    // folder.
    std::optional<platform::StagedFile> staged;
    if (auto failed = staging_failure(payload, exe, ceiling, staged))
        return fail("Failed to update launcher: " + *failed);
    return app::install_launcher_update(std::move(*staged), args, process);
}

// Sets a strict file-creation mask for one test, so that modes are shown to be set
// explicitly rather than inherited from a permissive mask.
class StrictUmask {
public:
    // The mask belongs to the whole process. umask returns the one it replaces, and the destructor
    // restores that even when an ASSERT leaves the test early. Under 077 a file created with 0755
    // ends up as 0700, so finding 0755 proves that the mode was set explicitly.
    StrictUmask() : previous_(::umask(077)) {}
    ~StrictUmask() { ::umask(previous_); }

private:
    mode_t previous_;
};

// Gives each test a fresh folder with an empty install directory and its own process log. The
// paths are built from `temp`, so `temp` has to stay declared before them.
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(install_dir);
        // Reachable by the unprivileged user some tests switch to.
        fs::permissions(temp.path(), fs::perms(0755));
    }

    testing::TempDir temp;
    const fs::path install_dir = temp / "install";
    const fs::path client = install_dir / "client";
    RecordingProcessControl process;
};

// --- client installation -------------------------------------------------------

TEST_F(InstallTest, ClientFromTwoFramesIsWrittenWholeWithExecutableMode) {
    const StrictUmask umask;
    write_file(client, "old client");
    // Two frames in a row must decode to one joined file. The second carries no size in its
    // header, so both header forms are covered.
    auto payload = payload_of(zstd_frame("#!/bin/sh\n") + zstd_frame("echo new client\n", false));

    // While the stopped client goes, the new one is already complete beside it, and
    // the old one is still in place.
    std::set<std::string> files_while_waiting;
    std::string client_while_waiting, staged_while_waiting;
    // The hook runs inside the installation, at the wait that follows the stop, which is the one
    // moment when the old client and its staged successor exist together. The staged file's name
    // is not fixed here, so it is found as the entry that is not the client.
    process.on_wait = [&] {
        files_while_waiting = listing(install_dir);
        client_while_waiting = read_file(client);
        for (const std::string& name : files_while_waiting)
            if (name != "client") staged_while_waiting = read_file(install_dir / name);
    };

    ASSERT_EQ(outcome(install_client(std::move(payload), install_dir, process, kCeiling)), "ok");

    EXPECT_EQ(read_file(client), "#!/bin/sh\necho new client\n");
    // The strict mask would have left 0700.
    EXPECT_EQ(mode_of(client), 0755u);
    // The staged file has become the client, so no second entry may remain.
    EXPECT_EQ(listing(install_dir), std::set<std::string>{"client"});
    EXPECT_EQ(process.log,
              (std::vector<std::string>{"stop " + client.string(), "wait 500 after stop"}));
    EXPECT_EQ(client_while_waiting, "old client");
    // The client and one staged file, nothing else.
    EXPECT_EQ(files_while_waiting.size(), 2u);
    EXPECT_EQ(staged_while_waiting, "#!/bin/sh\necho new client\n");
}

// With no earlier client there is nothing to replace, and installation must still succeed.
TEST_F(InstallTest, ClientIsInstalledBesideNothingOnFirstRun) {
    ASSERT_EQ(
        outcome(install_client(payload_of(zstd_frame("bytes")), install_dir, process, kCeiling)),
        "ok");
    EXPECT_EQ(read_file(client), "bytes");
}

class BadClientPayload : public InstallTest, public ::testing::WithParamInterface<std::string> {};

// The payload is decoded in full while staging, before the process control is touched. Each kind
// of bad payload must therefore give the same message, keep the old client and leave the log
// empty.
TEST_P(BadClientPayload, FailsBeforeTouchingTheRunningOrInstalledClient) {
    write_file(client, "old client");

    EXPECT_EQ(outcome(install_client(payload_of(GetParam()), install_dir, process, kCeiling)),
              "Failed to install client: Failed to decompress zstd data");
    EXPECT_EQ(read_file(client), "old client");
    EXPECT_EQ(listing(install_dir), std::set<std::string>{"client"});
    EXPECT_TRUE(process.log.empty()) << "nothing may be stopped for a payload that is useless";
}

// Half of a valid frame starts with a correct header and fails only because its data ends early,
// unlike the plain text, which is no frame at all.
std::string truncated_frame() {
    std::string frame = zstd_frame(std::string(10000, 'c') + "tail");
    frame.resize(frame.size() / 2);
    return frame;
}

// The empty payload matters because it contains no wrong byte: it has to be refused for holding no
// frame, or an empty client would be installed.
INSTANTIATE_TEST_SUITE_P(Payloads, BadClientPayload,
                         ::testing::Values("plain uncompressed client", "", truncated_frame()));

TEST_F(InstallTest, ClientWriteRefusedInReadOnlyFolderLeavesOldClient) {
    write_file(client, "old client");
    // The other user may read the folder but not create files in it, so staging already fails with
    // EACCES. The callback uses its own process control and hands back only a string.
    const std::string result = testing::run_unprivileged([&] {
        RecordingProcessControl child_process;
        return outcome(
            install_client(payload_of(zstd_frame("new")), install_dir, child_process, kCeiling));
    });
    EXPECT_EQ(result, "Failed to install client: " + platform::os_message(EACCES));
    EXPECT_EQ(read_file(client), "old client");
    EXPECT_EQ(listing(install_dir), std::set<std::string>{"client"});
}

TEST_F(InstallTest, ClientWriteCutShortLeavesOldClient) {
    write_file(client, "old client");
    const std::string result = testing::run_with_file_size_limit(1000, [&] {
        RecordingProcessControl child_process;
        // 5000 equal characters compress to a few bytes but decode to more than the 1000-byte
        // limit, so the payload is fine and it is writing the build that fails, with EFBIG.
        auto payload = payload_of(zstd_frame(std::string(5000, 'n')));
        const std::string installed =
            outcome(install_client(std::move(payload), install_dir, child_process, kCeiling));
        // The log exists only inside this callback, so a needless stop is reported through the
        // returned string, which then fails the comparison below.
        return child_process.log.empty() ? installed : "stopped the client for nothing";
    });
    EXPECT_EQ(result, "Failed to install client: " + platform::os_message(EFBIG));
    EXPECT_EQ(read_file(client), "old client");
    EXPECT_EQ(listing(install_dir), std::set<std::string>{"client"});
}

TEST_F(InstallTest, ClientRenameFailureRemovesTheTemporaryFile) {
    // Staging beside the target can work, but a file cannot be renamed over a directory, which
    // gives EISDIR. The listing then shows that the staged file was cleaned up.
    write_file(client / "occupied", "a folder stands where the client goes");
    EXPECT_EQ(
        outcome(install_client(payload_of(zstd_frame("new")), install_dir, process, kCeiling)),
        "Failed to install client: " + platform::os_message(EISDIR));
    EXPECT_EQ(listing(install_dir), std::set<std::string>{"client"});
}

TEST_F(InstallTest, RunningClientIsStoppedAndOneThatIgnoresTheStopIsStillReplaced) {
    // sleep stands in for a client because it is a real executable that keeps running from this
    // path.
    fs::copy_file("/bin/sleep", client);
    testing::ChildProcess polite(client, {"30"});
    // The stop finds processes by their executable, so the child must already be running the
    // copied file before installation starts.
    ASSERT_TRUE(polite.wait_until_running(client));

    ASSERT_EQ(outcome(install_client(payload_of(zstd_frame("v2")), install_dir, process, kCeiling)),
              "ok");
    const auto status = polite.wait_for_exit(std::chrono::seconds(5));
    ASSERT_TRUE(status.has_value());
    // The recording control passes the stop on for real: the child must have died of SIGTERM, not
    // have finished its 30 seconds.
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);

    // A client that keeps running keeps its executable busy: writing into that file
    // would fail ("Text file busy"), replacing it does not.
    fs::copy_file("/bin/sleep", client, fs::copy_options::overwrite_existing);
    // With SIGTERM blocked the child outlives the stop. The rename gives the path a new file while
    // the process keeps the old one open.
    testing::ChildProcess stubborn(client, {"30"}, /*block_sigterm=*/true);
    ASSERT_TRUE(stubborn.wait_until_running(client));
    ASSERT_EQ(outcome(install_client(payload_of(zstd_frame("v3")), install_dir, process, kCeiling)),
              "ok");
    EXPECT_EQ(read_file(client), "v3");
}

// A folder on its own small file system, for writes that meet a full disk. Needs the
// right to mount, which a container may not give.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const fs::path& folder) : folder_(folder) {
        fs::create_directories(folder_);
        // 256 KiB leaves room for a copy of sleep but not for the 1 MiB build. A refused mount is
        // only recorded, and the test then skips.
        mounted_ = ::mount("marrowfell-test", folder_.c_str(), "tmpfs", 0, "size=256k") == 0;
    }
    ~SmallFileSystem() {
        // Unmounts only what this object mounted. MNT_DETACH takes the folder away at once even if
        // something still uses a file in it.
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    fs::path folder_;
    bool mounted_ = false;
};

TEST_F(InstallTest, FullDiskLeavesTheRunningClientRunning) {
    const fs::path small = temp / "small";
    // Declared before the child process, so the child object is destroyed first and the file
    // system is unmounted after it.
    const SmallFileSystem disk(small);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
    fs::copy_file("/bin/sleep", small / "client");
    testing::ChildProcess running(small / "client", {"30"});
    ASSERT_TRUE(running.wait_until_running(small / "client"));

    // Random bytes do not compress: the payload stays small, the build does not fit.
    std::string build(1 << 20, '\0');
    std::uint64_t state = 42;
    // A linear congruential generator with a fixed seed, so each run makes the same bytes.
    // Unsigned overflow wraps by definition, and the top eight bits are used because the low ones
    // repeat after short periods.
    for (char& c : build) c = static_cast<char>((state = state * 6364136223846793005ULL + 1) >> 56);
    // The build is four times the size of the file system, so staging meets ENOSPC before anything
    // is stopped.
    EXPECT_EQ(outcome(install_client(payload_of(zstd_frame(build)), small, process, kCeiling)),
              "Failed to install client: " + platform::os_message(ENOSPC));
    // No exit status within 200 ms means that the client is still running.
    EXPECT_FALSE(running.wait_for_exit(std::chrono::milliseconds(200)).has_value())
        << "the client was stopped although nothing could be installed";
    EXPECT_TRUE(process.log.empty());
    EXPECT_EQ(listing(small), std::set<std::string>{"client"});
}

// Builds that decode past the ceiling: sized frames are refused from their header,
// unsized ones when decoding passes the ceiling. Nothing is stopped or replaced.
TEST_F(InstallTest, BuildsPastTheCeilingChangeNothing) {
    // The ceiling is inclusive: 1048576 bytes install and 1048577 are refused.
    constexpr std::uint64_t ceiling = 1 << 20;
    const std::string at_ceiling(ceiling, 'b');
    const std::string past_ceiling(ceiling + 1, 'b');
    const fs::path exe = install_dir / "launcher";
    // A sized frame can be refused before any output exists. An unsized one has already produced
    // data when it passes the ceiling, so it also tests that a partly written staged file is
    // removed.
    for (const bool sized : {true, false}) {
        SCOPED_TRACE(sized ? "sized frame" : "unsized frame");
        write_file(client, "old client");
        write_file(exe, "running launcher");
        EXPECT_EQ(outcome(install_client(payload_of(zstd_frame(past_ceiling, sized)), install_dir,
                                         process, ceiling)),
                  "Failed to install client: Failed to decompress zstd data");
        EXPECT_EQ(outcome(install_launcher_update(payload_of(zstd_frame(past_ceiling, sized)), exe,
                                                  {}, process, ceiling)),
                  "Failed to update launcher: Failed to decompress zstd data");
        EXPECT_EQ(read_file(client), "old client");
        EXPECT_EQ(read_file(exe), "running launcher");
        // Exactly the two original files: neither refused build left a staged file behind.
        EXPECT_EQ(listing(install_dir), (std::set<std::string>{"client", "launcher"}));
        EXPECT_TRUE(process.log.empty());

        ASSERT_EQ(outcome(install_client(payload_of(zstd_frame(at_ceiling, sized)), install_dir,
                                         process, ceiling)),
                  "ok");
        EXPECT_EQ(fs::file_size(client), ceiling);
        // The successful install logged a stop and a wait, and the next round expects an empty
        // log.
        process.log.clear();
    }
}

// --- launcher self-update ------------------------------------------------------

struct UpdateNames {
    const char* exe;
    const char* old;
};

// Runs the update in a folder apart from the install directory, with the records kept elsewhere,
// so that listings of the application folder show only what the update left there.
class LauncherUpdate : public InstallTest, public ::testing::WithParamInterface<UpdateNames> {
protected:
    const fs::path app_dir = temp / "app";
    const fs::path records = temp / "records";
    void SetUp() override {
        // GoogleTest calls just the overriding SetUp, so the base one has to be called by hand.
        InstallTest::SetUp();
        fs::create_directories(app_dir);
        fs::create_directories(records);
    }
    // The payload of a new launcher: a script that records the arguments it got.
    ByteBuffer recording_launcher(const std::string& record_name) {
        // Every call overwrites this one source file, so a test that needs the text must read it
        // before asking for the next launcher.
        const fs::path script = temp / "script-source";
        testing::write_recording_script(script, records / record_name);
        return payload_of(zstd_frame(read_file(script)));
    }
};

TEST_P(LauncherUpdate, KeepsPredecessorAndStartsNewLauncherWithSameArguments) {
    const StrictUmask umask;
    const fs::path exe = app_dir / GetParam().exe;
    const fs::path old = app_dir / GetParam().old;
    write_file(exe, "launcher as first installed");
    // An argument with a space and an empty one would be split or lost if the arguments were
    // joined into a command line.
    const std::vector<std::string> args{"--must-update", "--update-from=1.2.3", "two words", ""};

    auto first = recording_launcher("first");
    const std::string first_text = read_file(temp / "script-source");
    ASSERT_EQ(outcome(install_launcher_update(std::move(first), exe, args, process, kCeiling)),
              "ok");
    // The exit is only logged here, which lets the test go on. It has to come after the spawn, so
    // the old launcher does not leave before a new one is started.
    EXPECT_EQ(process.log, (std::vector<std::string>{"spawn " + exe.string(), "exit 0"}));
    EXPECT_EQ(read_file(exe), first_text);
    EXPECT_EQ(mode_of(exe), 0755u);
    EXPECT_EQ(read_file(old), "launcher as first installed");
    // The new launcher is a separate process and writes its record in its own time, so the file
    // must be waited for.
    auto recorded = testing::split_record(testing::wait_for_file(records / "first"));
    ASSERT_FALSE(recorded.empty());
    // The first entry is the folder the script ran in, and the arguments follow it. The assertion
    // above keeps begin() + 1 valid.
    EXPECT_EQ(std::vector<std::string>(recorded.begin() + 1, recorded.end()), args);

    // The next update replaces the predecessor left by this one.
    auto second = recording_launcher("second");
    ASSERT_EQ(outcome(install_launcher_update(std::move(second), exe, args, process, kCeiling)),
              "ok");
    // The predecessor is now the first update's script, no longer the launcher installed at the
    // start: a single generation is kept.
    EXPECT_EQ(read_file(old), first_text);
    EXPECT_EQ(listing(app_dir), (std::set<std::string>{GetParam().exe, GetParam().old}));
    recorded = testing::split_record(testing::wait_for_file(records / "second"));
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(std::vector<std::string>(recorded.begin() + 1, recorded.end()), args);
}

// The extension is replaced, so marrowfell.bin gives marrowfell.old. For launcher.old that rule
// would give the same name again, and a further .old is appended instead.
INSTANTIATE_TEST_SUITE_P(Names, LauncherUpdate,
                         ::testing::Values(UpdateNames{"launcher", "launcher.old"},
                                           UpdateNames{"marrowfell.bin", "marrowfell.old"},
                                           // Started from its own backup: it must not
                                           // remove the file it runs from.
                                           UpdateNames{"launcher.old", "launcher.old.old"}));

// One way for an update to fail: how to prepare the folder, what to install, and the exact error,
// launcher text and folder entries expected afterwards.
struct UpdateFailure {
    const char* name;
    std::function<void(const fs::path& app_dir)> prepare;
    std::string payload;
    std::string error;
    // What `launcher` holds afterwards, and the folder's entries.
    std::string exe_after;
    std::set<std::string> entries;
};

class LauncherUpdateFailure : public InstallTest,
                              public ::testing::WithParamInterface<UpdateFailure> {};

TEST_P(LauncherUpdateFailure, ReportsTheCauseAndLeavesALauncherInPlace) {
    const auto& c = GetParam();
    const fs::path app_dir = temp / "app";
    write_file(app_dir / "launcher", "running launcher");
    // Runs after the launcher is written, so a case can add obstacles beside it.
    c.prepare(app_dir);

    EXPECT_EQ(outcome(install_launcher_update(payload_of(c.payload), app_dir / "launcher",
                                              {"--must-update"}, process, kCeiling)),
              c.error);
    EXPECT_EQ(read_file(app_dir / "launcher"), c.exe_after);
    EXPECT_EQ(listing(app_dir), c.entries);
    // After a failed update the running launcher must stay, so no exit may be logged. A spawn may
    // be: some cases fail only once the new launcher has been tried, which is why the log is not
    // required to be empty.
    EXPECT_TRUE(std::find(process.log.begin(), process.log.end(), "exit 0") == process.log.end());
}

// The cases follow the order of an update: decoding the payload, moving the old launcher aside,
// starting the new one, and waiting for its window. In the last two the new file was already in
// place, so the expected text and entries also show that the old launcher was moved back and no
// .old copy remains. The names become parts of test names and so must be plain letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Causes, LauncherUpdateFailure,
    ::testing::Values(
        UpdateFailure{"NotZstd",
                      [](const fs::path&) {},
                      "plain launcher",
                      "Failed to update launcher: Failed to decompress zstd data",
                      "running launcher",
                      {"launcher"}},
        UpdateFailure{"PredecessorNameTaken",
                      [](const fs::path& dir) { write_file(dir / "launcher.old" / "x", "x"); },
                      zstd_frame("new launcher"),
                      "Failed to update launcher: " + platform::os_message(EISDIR),
                      "running launcher",
                      {"launcher", "launcher.old"}},
        // The previous launcher is put back, so the shortcut still
        // starts one that works.
        UpdateFailure{"NewLauncherCannotStart",
                      [](const fs::path&) {},
                      zstd_frame("not a program"),
                      "Failed to update launcher: " + platform::os_message(ENOEXEC),
                      "running launcher",
                      {"launcher"}},
        // It starts, but ends before its window opens (no display, say):
        // the user keeps a launcher that works, and is told.
        UpdateFailure{"NewLauncherCannotOpenItsWindow",
                      [](const fs::path&) {},
                      zstd_frame("#!/bin/sh\n"
                                 "echo 'GLFW error: X11: Failed to open display' >&2\n"
                                 "exit 1\n"),
                      "Failed to update launcher: the new launcher ended before "
                      "its window opened",
                      "running launcher",
                      {"launcher"}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(InstallTest, UpdateRefusedInReadOnlyFolderLeavesRunningLauncher) {
    const fs::path exe = install_dir / "launcher";
    write_file(exe, "running launcher");
    // As for the client, creating the staged file is what gets refused, so the running launcher is
    // not moved aside.
    const std::string result = testing::run_unprivileged([&] {
        RecordingProcessControl child_process;
        return outcome(install_launcher_update(payload_of(zstd_frame("new")), exe, {},
                                               child_process, kCeiling));
    });
    EXPECT_EQ(result, "Failed to update launcher: " + platform::os_message(EACCES));
    EXPECT_EQ(read_file(exe), "running launcher");
    EXPECT_EQ(listing(install_dir), std::set<std::string>{"launcher"});
}

TEST_F(InstallTest, UpdateWriteCutShortLeavesRunningLauncher) {
    const fs::path exe = install_dir / "launcher";
    write_file(exe, "running launcher");
    const std::string result = testing::run_with_file_size_limit(1000, [&] {
        RecordingProcessControl child_process;
        // Decodes to 5000 bytes against a limit of 1000, so staging fails halfway through the
        // write.
        auto payload = payload_of(zstd_frame(std::string(5000, 'n')));
        return outcome(
            install_launcher_update(std::move(payload), exe, {}, child_process, kCeiling));
    });
    EXPECT_EQ(result, "Failed to update launcher: " + platform::os_message(EFBIG));
    EXPECT_EQ(read_file(exe), "running launcher");
    EXPECT_EQ(listing(install_dir), std::set<std::string>{"launcher"});
}

// The self-update as a child process for the crash test below: the folder comes
// from the environment, so the test runs it under strace, which kills it at a chosen
// system call. Skipped in ordinary runs.
constexpr const char* kCrashFolderVariable = "MARROWFELL_TEST_CRASH_FOLDER";
// It says its window is open, as a new launcher does, so the update runs to its end.
const std::string kNewLauncher = "#!/bin/sh\nprintf y >&\"$MARROWFELL_WINDOW_READY_FD\"\n";

// The DISABLED_ prefix keeps this out of normal runs, and the missing variable skips it when
// disabled tests are requested by hand. The install result is dropped because the parent test
// judges the folder alone.
TEST(SelfUpdateChild, DISABLED_RunsOneUpdate) {
    const char* folder = std::getenv(kCrashFolderVariable);
    if (folder == nullptr) GTEST_SKIP() << "only run by the crash test";
    RecordingProcessControl process;
    (void)install_launcher_update(payload_of(zstd_frame(kNewLauncher)),
                                  fs::path(folder) / "launcher", {}, process, kCeiling);
}

// Kills a self-update just before the first or second system call of each kind that
// removes, links or renames a file, and just before it starts the new launcher: whenever it dies,
// the path the shortcut runs holds a whole launcher, the old one or the new.
TEST_F(InstallTest, SelfUpdateKilledAtAnyStepLeavesALauncherAtItsPath) {
    const std::string strace = testing::program_path("strace").string();
    // The test program runs itself again under strace, so the link is resolved here, where
    // /proc/self still means this process.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const char* steps[] = {"unlink,unlinkat", "link,linkat", "rename,renameat,renameat2",
                           "clone,clone3,vfork"};
    int killed = 0;
    for (const char* step : steps)
        for (const int nth : {1, 2}) {
            SCOPED_TRACE(std::string(step) + " call " + std::to_string(nth));
            const fs::path folder = temp / "crash";
            // Each run starts from the same two files, whatever the previous kill left behind.
            fs::remove_all(folder);
            fs::create_directories(folder);
            write_file(folder / "launcher", "running launcher");
            write_file(folder / "launcher.old", "launcher before that");

            // The leading assignment puts the folder into the environment of strace and so of the
            // test it starts. inject sends SIGKILL at the chosen call, counted by `when`. Without
            // a follow option strace watches only the updating process, so calls made by the new
            // launcher are not counted.
            const std::string command = std::string(kCrashFolderVariable) + "=" + folder.string() +
                                        " " + strace + " -qq -o /dev/null -e trace=" + step +
                                        " -e inject=" + step +
                                        ":signal=KILL:when=" + std::to_string(nth) + " " + self +
                                        " --gtest_also_run_disabled_tests"
                                        " --gtest_filter=SelfUpdateChild.DISABLED_RunsOneUpdate"
                                        " >/dev/null 2>&1";
            const int status = std::system(command.c_str());
            // strace ends as its tracee did: killed when the step was reached (the shell in
            // between may report that as 128 + the signal).
            if ((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
                (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL))
                ++killed;
            ASSERT_TRUE(fs::is_regular_file(folder / "launcher"));
            const std::string at_path = read_file(folder / "launcher");
            // Comparing the whole text also rules out a launcher that was only partly written.
            EXPECT_TRUE(at_path == "running launcher" || at_path == kNewLauncher) << at_path;
        }
    // An update cannot replace a file without renaming it, nor start the new launcher
    // without a new process: at least those two steps must have been hit.
    EXPECT_GE(killed, 2);
}

// --- launcher copy -------------------------------------------------------------

TEST_F(InstallTest, LauncherCopyCreatesFolderAndReplacesEarlierCopy) {
    const StrictUmask umask;
    const fs::path exe = temp / "build" / "marrowfell-launcher";
    const fs::path nested = temp / "a" / "b" / "install";
    write_file(exe, "launcher build 1");
    // The source is 0700 and the mask would take away the same bits, so 0755 on the copy can come
    // from neither.
    fs::permissions(exe, fs::perms(0700));

    // Neither `nested` nor its two parent folders exist yet.
    ASSERT_EQ(outcome(install_launcher_copy(exe, nested)), "ok");
    EXPECT_EQ(read_file(nested / "launcher"), "launcher build 1");
    EXPECT_EQ(mode_of(nested / "launcher"), 0755u);

    write_file(exe, "launcher build 2");
    ASSERT_EQ(outcome(install_launcher_copy(exe, nested)), "ok");
    EXPECT_EQ(read_file(nested / "launcher"), "launcher build 2");
    // The second copy replaced the first and left no temporary file.
    EXPECT_EQ(listing(nested), std::set<std::string>{"launcher"});
}

TEST_F(InstallTest, InstalledCopyRunningItselfCopiesNothing) {
    const fs::path copy = install_dir / "launcher";
    write_file(copy, "installed launcher");
    // The inode number identifies the file itself. Copying a file onto its own path by way of a
    // rename would keep the text the same but change this number.
    struct stat before {};
    ASSERT_EQ(::stat(copy.c_str(), &before), 0);

    // Three spellings of one file: comparing the path strings alone would take the later ones for
    // a different launcher and copy it over itself.
    for (const fs::path& spelling :
         {copy, install_dir / "." / "launcher", fs::path(install_dir.string() + "//launcher")}) {
        ASSERT_EQ(outcome(install_launcher_copy(spelling, install_dir)), "ok") << spelling;
        struct stat after {};
        ASSERT_EQ(::stat(copy.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "replaced when run as " << spelling;
    }
    EXPECT_EQ(listing(install_dir), std::set<std::string>{"launcher"});
}

TEST_F(InstallTest, LauncherCopyFailuresGiveTheSystemsMessage) {
    write_file(temp / "exe", "launcher");
    write_file(temp / "file", "a file where a folder is needed");
    // These errors come back as the bare system message, without the "Failed to ..." prefix used
    // by the client and update installs. Here a parent of the destination is a regular file, hence
    // ENOTDIR.
    EXPECT_EQ(outcome(install_launcher_copy(temp / "exe", temp / "file" / "install")),
              platform::os_message(ENOTDIR));
    EXPECT_EQ(outcome(install_launcher_copy(temp / "missing", install_dir)),
              platform::os_message(ENOENT));
    // The missing source left no empty or temporary file in the destination.
    EXPECT_TRUE(listing(install_dir).empty());
}

// --- client launch -------------------------------------------------------------

TEST_F(InstallTest, LaunchStartsClientInInstallFolderWithoutArgumentsThenEnds) {
    const fs::path record = temp / "record";
    testing::write_recording_script(client, record);

    ASSERT_EQ(outcome(launch_client(install_dir, process)), "ok");
    // The pause comes between the start and the exit, and nothing else is done.
    EXPECT_EQ(process.log,
              (std::vector<std::string>{"spawn " + client.string(), "sleep 500", "exit 0"}));
    // The record has a single entry, the working folder, which shows that no arguments were
    // passed. The expected path is canonical because the temporary folder may be reached through a
    // symbolic link.
    EXPECT_EQ(testing::split_record(testing::wait_for_file(record)),
              std::vector<std::string>{fs::canonical(install_dir).string()});
}

TEST_F(InstallTest, LaunchOfMissingClientNamesThePath) {
    EXPECT_EQ(outcome(launch_client(install_dir, process)),
              "Client not found at: " + client.string());
    // The file is looked for before a start is attempted, so not even a spawn is logged.
    EXPECT_TRUE(process.log.empty());
}

TEST_F(InstallTest, LaunchOfNonExecutableClientGivesTheSystemsMessage) {
    write_file(client, "#!/bin/sh\n");
    // With no execute bit set for anyone, even root is refused with EACCES.
    fs::permissions(client, fs::perms(0644));
    EXPECT_EQ(outcome(launch_client(install_dir, process)),
              "Failed to launch client: " + platform::os_message(EACCES));
    // The attempt is logged although it fails, and neither the pause nor the exit follows, so the
    // launcher stays open to show the error.
    EXPECT_EQ(process.log, std::vector<std::string>{"spawn " + client.string()});
}

// --- shortcut test -------------------------------------------------------------

TEST_F(InstallTest, ShortcutInPlaceOnlyWhenCopyRecordAndShortcutAllHold) {
    struct Case {
        // The first three are inputs; `expected` is the result and `asked` tells whether the
        // callback was called.
        bool copy_exists, created, present, expected, asked;
    };
    for (const Case c :
         {Case{true, true, true, true, true}, Case{true, true, false, false, true},
          Case{false, true, true, false, false}, Case{true, false, true, false, false}}) {
        // Clears the copy left by the case before. Removing a file that does not exist is not an
        // error.
        fs::remove(install_dir / "launcher");
        if (c.copy_exists) write_file(install_dir / "launcher", "copy");
        bool asked = false;
        // The callback may be called only when both the copy and the record hold. In the last two
        // cases it would answer true, so a wrong order of checks shows up in `asked` even where
        // the result is right.
        const bool result = shortcut_in_place(install_dir, c.created, [&] {
            asked = true;
            return c.present;
        });
        EXPECT_EQ(result, c.expected) << c.copy_exists << c.created << c.present;
        EXPECT_EQ(asked, c.asked) << c.copy_exists << c.created << c.present;
    }
}

}  // namespace
}  // namespace marrowfell::app
