/*
 * Starts a child with posix_spawn, polls it with a non-blocking waitpid, and kills and reaps it in
 * the destructor. status_ stays empty until wait_for_exit has reaped the child; once it is set,
 * neither that method nor the destructor touches the pid again, which the kernel may have given to
 * another process.
 */
#include "support/child_process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace marrowfell::testing {

ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& args, bool block_sigterm) {
    std::string program_text = program.string();
    std::vector<char*> argv{program_text.data()};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t mask;
    sigemptyset(&mask);
    if (block_sigterm) sigaddset(&mask, SIGTERM);
    // The signal mask survives exec, so it is set even when empty: otherwise the child would
    // inherit whatever the test thread has blocked.
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    const int rc =
        posix_spawn(&pid_, program_text.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) throw std::runtime_error("cannot start " + program_text);
}

ChildProcess::~ChildProcess() {
    if (status_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            break;
        }
        // Tested after waitpid, so even a limit of zero polls once.
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

bool ChildProcess::wait_until_running(const std::filesystem::path& executable) {
    const auto link = std::filesystem::path("/proc") / std::to_string(pid_) / "exe";
    // The /proc link holds a resolved path, so a path through a symlink would not match without
    // this.
    const auto wanted = std::filesystem::canonical(executable);
    for (int i = 0; i < 1000; ++i) {
        std::error_code ec;
        // On error the result is an empty path, which differs from wanted, so the loop tries
        // again, for at least five seconds in all.
        if (std::filesystem::read_symlink(link, ec) == wanted) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace marrowfell::testing
