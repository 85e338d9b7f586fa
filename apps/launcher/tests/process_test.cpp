/*
 * Runs the launcher's process control against real children: shell scripts, copies of /bin/sleep
 * and a fork of the test itself. A child shows what it received by writing a file into a temporary
 * folder or bytes into a pipe, and the test waits for that before comparing. Failures to start
 * come back from the spawning call as text, with "ok" standing for success. Several tests change
 * the environment of the test process, since children inherit it, and unset the variable again
 * afterwards.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "platform/executable_path.hpp"
#include "platform/os_error.hpp"
#include "support/child_process.hpp"
#include "support/recording_process.hpp"
#include "support/temp_dir.hpp"

namespace marrowfell::platform {
namespace {

namespace fs = std::filesystem;
using testing::outcome;
using testing::read_file;
using testing::write_file;
using namespace std::chrono_literals;

// Children of this process that have ended but were never waited for.
int zombie_children() {
    int count = 0;
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string stat = read_file(entry.path() / "stat");
        // The program name stands in parentheses and may itself contain spaces or a closing
        // parenthesis, so the fields are counted from the last one.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // Skips the parenthesis and the space after it: from "12 (sh) Z 7" the words read are
        // state "Z" and parent "7".
        std::istringstream fields(stat.substr(close + 2));
        std::string state, parent;
        fields >> state >> parent;
        if (state == "Z" && parent == self) ++count;
    }
    return count;
}

TEST(Spawn, PassesArgumentsUnchangedInWorkingDirectoryWithInheritedEnvironment) {
    testing::TempDir temp;
    // The space and the dollar sign show that the folder name is neither split nor expanded on its
    // way to the child.
    const fs::path work = temp / "work dir $x";
    fs::create_directories(work);
    const fs::path script = temp / "program";
    testing::write_recording_script(script, temp / "record");
    // A shell would split, expand or drop most of these, the empty last one included. Getting the
    // same list back shows that no shell reinterprets them.
    const std::vector<std::string> args{"plain", "two words", "quo\"te'",    "$HOME",
                                        "`id`",  "*",         "line\nbreak", ""};

    SystemProcessControl process;
    ASSERT_EQ(outcome(process.spawn(script, args, work)), "ok");
    auto recorded = testing::split_record(testing::wait_for_file(temp / "record"));
    // The record begins with the working directory, then lists the arguments in order. The folder
    // is made canonical because the child may report it with symbolic links resolved.
    std::vector<std::string> expected{fs::canonical(work).string()};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(recorded, expected);

    ::setenv("MARROWFELL_INHERITED", "value from the launcher", 1);
    const fs::path env_record = temp / "env";
    // Written under another name and moved into place, so that the file is whole
    // whenever the test finds it.
    const std::string partial = env_record.string() + ".partial";
    // The dollar sign is left for the child's shell to expand, so the recorded text can only come
    // from the environment it inherited.
    ASSERT_EQ(
        outcome(process.spawn("/bin/sh",
                              {"-c", "printf %s \"$MARROWFELL_INHERITED\" > '" + partial +
                                         "' && mv '" + partial + "' '" + env_record.string() + "'"},
                              std::nullopt)),
        "ok");
    ::unsetenv("MARROWFELL_INHERITED");
    EXPECT_EQ(testing::wait_for_file(env_record), "value from the launcher");
}

TEST(Spawn, FailuresGiveTheSystemsMessage) {
    testing::TempDir temp;
    write_file(temp / "data", "not executable");
    // With no execute bit at all, even root is refused, so the expected error does not depend on
    // who runs the test.
    fs::permissions(temp / "data", fs::perms(0644));
    SystemProcessControl process;
    EXPECT_EQ(outcome(process.spawn(temp / "missing", {}, std::nullopt)), os_message(ENOENT));
    EXPECT_EQ(outcome(process.spawn(temp / "data", {}, std::nullopt)), os_message(EACCES));
    // The program exists here, so ENOENT can only come from the missing working directory.
    EXPECT_EQ(outcome(process.spawn("/bin/true", {}, temp / "no such folder")), os_message(ENOENT));
}

TEST(Spawn, EndedChildrenAreReaped) {
    SystemProcessControl process;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(outcome(process.spawn("/bin/true", {}, std::nullopt)), "ok");
    int zombies = -1;
    // Polls for about 5 seconds at most (500 rounds of 10 ms) and stops at the first count of 0.
    // Starting from -1 makes sure that at least one count is taken.
    for (int i = 0; i < 500 && zombies != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        zombies = zombie_children();
    }
    EXPECT_EQ(zombies, 0);
}

// A new launcher taking over says when its window is open: the wait ends at its word,
// fails when it ends without one, and gives up quietly on one that is merely slow.
TEST(SpawnAndAwaitWindow, EndsAtTheWordFailsWithoutItAndLetsASlowStartBe) {
    testing::TempDir temp;
    // Each script ends its part differently: a byte on the descriptor, an exit, a close without a
    // byte, or silence. The eval is needed because a shell accepts only literal digits before a
    // redirection sign, so the variable must be expanded first. Using exec for sleep keeps the
    // process id that the script recorded.
    const struct {
        const char* name;
        const char* script;
        std::string outcome;
    } cases[] = {
        {"says it", "printf y >&\"$MARROWFELL_WINDOW_READY_FD\"; exec sleep 30", "ok"},
        {"ends first", "echo 'GLFW error: X11: Failed to open display' >&2; exit 1",
         std::string(kNoWindowMessage)},
        {"closes it unsaid", "eval \"exec $MARROWFELL_WINDOW_READY_FD>&-\"; exec sleep 30",
         std::string(kNoWindowMessage)},
        {"slow", "exec sleep 30", "ok"},
    };
    SystemProcessControl process;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path program = temp / "program";
        const fs::path pid_file = temp / "pid";
        // The file left by the previous case would otherwise satisfy the wait below at once and
        // give the id of the wrong process.
        fs::remove(pid_file);
        write_file(program, "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\n" + c.script + "\n");
        fs::permissions(program, fs::perms(0755));
        // Only the slow one waits out its deadline; the others end the wait themselves,
        // long before theirs.
        const bool slow = std::string_view(c.name) == "slow";
        // The slow case must last its full 1 s and still count as "ok". The others get 60 s, far
        // more than they need, so finishing earlier shows that the event ended the wait and not
        // the deadline.
        const auto deadline = slow ? 1s : 60s;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(outcome(process.spawn_and_await_window(program, {}, deadline)), c.outcome);
        const auto waited = std::chrono::steady_clock::now() - started;
        if (slow) {
            EXPECT_GE(waited, deadline);
        } else {
            EXPECT_LT(waited, deadline);
        }
        // The sleeping programs would otherwise live on for up to 30 seconds. The check for an
        // empty text matters because stoi throws on one.
        const std::string pid = testing::wait_for_file(pid_file);
        if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
    }
}

// The word's descriptor goes to the new launcher only: taken from the environment it
// is unset there and closed on exec, and the processes it starts in turn never see it.
TEST(WindowReadyPipe, TakenOnceAndNeverPassedOn) {
    // The test keeps the reading end, ends[0], and offers the writing end, ends[1], as a
    // launcher's parent would.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::setenv(kWindowReadyVariable, std::to_string(ends[1]).c_str(), 1);
    auto ready = WindowReadyPipe::take_from_environment();
    ASSERT_TRUE(ready.has_value());
    EXPECT_EQ(std::getenv(kWindowReadyVariable), nullptr);
    EXPECT_EQ(::fcntl(ends[1], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ready->signal();
    char byte = 0;
    EXPECT_EQ(::read(ends[0], &byte, 1), 1);
    // The same byte that the shell script in the previous test prints to report its window.
    EXPECT_EQ(byte, 'y');
    // A read returns 0 only when no writing end is open. This process held the only one, so signal
    // must have closed it.
    EXPECT_EQ(::read(ends[0], &byte, 1), 0);  // and the descriptor is closed
    ::close(ends[0]);

    // Refused are an empty value, the standard error descriptor, digits with a letter before or
    // after them, and a number far beyond the descriptors in use. The variable is removed in each
    // case, so a bad value is not passed on either.
    for (const char* bad : {"", "2", "x7", "7x", "99999"}) {
        ::setenv(kWindowReadyVariable, bad, 1);
        EXPECT_FALSE(WindowReadyPipe::take_from_environment().has_value()) << bad;
        EXPECT_EQ(std::getenv(kWindowReadyVariable), nullptr) << bad;
    }

    testing::TempDir temp;
    ::setenv(kWindowReadyVariable, "5", 1);
    SystemProcessControl process;
    const fs::path record = temp / "record";
    // The form "${NAME-unset}" gives the word only if the variable does not exist; an empty
    // variable would record an empty text. The value 5 is set in this process, so spawn itself has
    // to leave it out of the child's environment.
    ASSERT_EQ(
        outcome(process.spawn(
            "/bin/sh",
            {"-c", "printf %s \"${MARROWFELL_WINDOW_READY_FD-unset}\" > '" + record.string() +
                       ".part' && mv '" + record.string() + ".part' '" + record.string() + "'"},
            std::nullopt)),
        "ok");
    ::unsetenv(kWindowReadyVariable);
    EXPECT_EQ(testing::wait_for_file(record), "unset");
}

TEST(StopRunningClients, StopsOnlyThisInstallationsClient) {
    testing::TempDir temp;
    const fs::path ours = temp / "install" / "client";
    const fs::path other = temp / "elsewhere" / "client";
    fs::create_directories(ours.parent_path());
    fs::create_directories(other.parent_path());
    fs::copy_file("/bin/sleep", ours);
    fs::copy_file("/bin/sleep", other);

    testing::ChildProcess replaced(ours, {"30"});
    // Until the child has replaced its image with the copied file, it cannot be recognised by that
    // file, so the test waits before going on.
    ASSERT_TRUE(replaced.wait_until_running(ours));
    // An earlier install's client still running from the file since replaced.
    fs::copy_file("/bin/sleep", temp / "install" / "new", fs::copy_options::none);
    // Renaming gives the path a new file while the first child keeps running the old one, whose
    // link in /proc then ends in " (deleted)". Copying straight over the running program would
    // fail, since Linux refuses to write to a file being executed.
    fs::rename(temp / "install" / "new", ours);
    testing::ChildProcess current(ours, {"30"});
    ASSERT_TRUE(current.wait_until_running(ours));
    testing::ChildProcess unrelated(other, {"30"});
    ASSERT_TRUE(unrelated.wait_until_running(other));

    // The extra "." spells the same path differently, and it must still match both children.
    SystemProcessControl().stop_running_clients(temp / "install" / "." / "client");

    for (auto* stopped : {&replaced, &current}) {
        const auto status = stopped->wait_for_exit(std::chrono::seconds(5));
        ASSERT_TRUE(status.has_value());
        // Death by SIGTERM shows that the children were asked to stop; a sleep that ran its course
        // would exit normally, and only after 30 seconds.
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
    }
    // No status within 300 ms means that the child is still running.
    EXPECT_FALSE(unrelated.wait_for_exit(std::chrono::milliseconds(300)).has_value())
        << "a process named client from another folder was stopped";
}

// The pause after a stop counts from the stop: time spent on other work since
// then is not waited for again.
TEST(StopRunningClients, WaitAfterStopCountsFromTheStop) {
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    testing::TempDir temp;
    SystemProcessControl process;

    const auto unstopped = Clock::now();
    process.wait_after_stop(100ms);  // nothing stopped yet: the whole pause
    EXPECT_GE(Clock::now() - unstopped, 100ms);

    // No process runs from this path, yet the call still sets the moment from which the pause is
    // counted.
    process.stop_running_clients(temp / "no-client");
    const auto stopped = Clock::now();
    std::this_thread::sleep_for(300ms);  // the work done meanwhile
    const auto work_done = Clock::now();
    // About 300 ms of the 400 have passed, so some 100 ms remain to be waited.
    process.wait_after_stop(400ms);
    EXPECT_GE(Clock::now() - stopped, 400ms);
    // What is left of the pause, at most 100 ms however late the work ended: waiting the
    // whole pause again would take 400.
    EXPECT_LT(Clock::now() - work_done, 400ms) << "the 300 ms of work were waited for again";
}

TEST(ExitProcess, FlushesBufferedOutputAndSkipsExitHandlers) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        // A pipe makes stdout fully buffered, so nothing reaches it without a flush.
        std::atexit([] { std::fputs(" exit handler ran", stdout); });
        std::printf("from stdio,");
        // By default cout is synchronised with stdio, so the two texts keep their order.
        std::cout << " from iostream";
        // Must not return: the child would otherwise go on into the parent's half of the test.
        SystemProcessControl().exit_process(7);
    }
    ::close(fds[1]);
    std::string output;
    char buffer[256];
    // The loop ends when every writing end is closed, which is why the parent closes its own copy
    // first. Reading before waitpid also keeps a child from blocking on a full pipe.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    // Both texts arrived, so the buffers were flushed, and the handler's text is missing, so
    // atexit functions did not run.
    EXPECT_EQ(output, "from stdio, from iostream");
}

TEST(ExecutablePath, NamesThisTestProgram) {
    auto exe = current_executable_path();
    ASSERT_TRUE(exe) << exe.error().message;
    EXPECT_TRUE(exe->is_absolute());
    // This is the file name of the test's own executable; renaming the build target means changing
    // it here too.
    EXPECT_EQ(exe->filename(), "process_test");
    EXPECT_TRUE(fs::is_regular_file(*exe));
}

TEST(ExecutablePath, OldNameReplacesOrAddsTheExtension) {
    // Only the last extension is replaced, so "launcher.tar.gz" becomes "launcher.tar.old". A dot
    // in a folder name or at the start of the file name begins no extension. A name already ending
    // in ".old" gets a second one, so that the result always differs from the program's own path.
    const std::pair<fs::path, fs::path> cases[] = {
        {"/opt/app/launcher", "/opt/app/launcher.old"},
        {"/opt/app/launcher.bin", "/opt/app/launcher.old"},
        {"/opt/app.d/launcher", "/opt/app.d/launcher.old"},
        {"/opt/app/launcher.tar.gz", "/opt/app/launcher.tar.old"},
        {"/opt/app/.launcher", "/opt/app/.launcher.old"},
        {"launcher.old", "launcher.old.old"},
        {"/opt/app/launcher.old", "/opt/app/launcher.old.old"},
    };
    for (const auto& [exe, old] : cases) EXPECT_EQ(old_path_for(exe), old) << exe;
}

}  // namespace
}  // namespace marrowfell::platform
