// A process a test starts and watches itself (unlike ProcessControl::spawn, which
// never waits): its pid, whether it still runs, how it ended. Killed and reaped on
// destruction. Test thread only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace marrowfell::testing {

class ChildProcess {
public:
    // Starts `program` with `args`. With `block_sigterm` the process starts with
    // SIGTERM blocked, so that a polite stop cannot end it.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 bool block_sigterm = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The wait status once the process has ended within `limit`, else nothing.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit);
    // Waits until the kernel reports `executable` as the process's executable, so
    // that a test does not act before exec has happened.
    bool wait_until_running(const std::filesystem::path& executable);

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace marrowfell::testing
