// Starting, stopping and ending processes: the one seam through which the
// installation and launch steps touch other processes and this process's life.
// Tests substitute a double that spawns for real but records exit_process instead
// of ending the test program. Called on the window thread only; the system one
// holds nothing but the time of its last stop.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "platform/unique_fd.hpp"

namespace marrowfell::platform {

class ProcessControl {
public:
    virtual ~ProcessControl() = default;

    // Starts `program` (a path, not looked up in PATH, no shell) with `args` after
    // the program name, in `working_dir` when given. The environment and the
    // standard streams are inherited; the new process is not waited for. Fails with
    // the operating system's message when the program cannot be started.
    virtual Status spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::optional<std::filesystem::path>& working_dir) = 0;

    // The same for a program that says when its window is open (a new launcher taking
    // over, see WindowReadyPipe), without a working folder: waits until it does, and
    // fails with `kNoWindowMessage` when it ends first. A program that has said
    // nothing after `deadline` is taken to be starting slowly, not to have failed.
    virtual Status spawn_and_await_window(const std::filesystem::path& program,
                                          const std::vector<std::string>& args,
                                          std::chrono::milliseconds deadline) = 0;

    // Sends SIGTERM to every process whose executable is `client_executable`, and to
    // no other. Does not wait for them to end; failures are ignored.
    virtual void stop_running_clients(const std::filesystem::path& client_executable) = 0;

    // Returns once `settle` has passed since stop_running_clients last returned, at
    // once when it already has, and after the whole of `settle` when nothing was
    // stopped before. Lets the caller work while the stopped processes go.
    virtual void wait_after_stop(std::chrono::milliseconds settle) = 0;

    virtual void sleep(std::chrono::milliseconds duration) = 0;

    // Ends this process with `status`. The real one does not return.
    virtual void exit_process(int status) = 0;
};

inline constexpr std::string_view kNoWindowMessage =
    "the new launcher ended before its window opened";

// The environment variable that gives a program started by spawn_and_await_window the
// number of the descriptor to say so on.
inline constexpr const char* kWindowReadyVariable = "MARROWFELL_WINDOW_READY_FD";

// The started program's end of that exchange. Taken from the environment once, at the
// start of main before any thread exists (it unsets the variable, so that nothing this
// program starts in turn inherits it, and closes the descriptor on exec); signal()
// once the window is open. Dropped unsignalled (the program ends, say, because it
// cannot open its window), it closes the descriptor: the waiting launcher learns that
// the window never came.
class WindowReadyPipe {
public:
    static std::optional<WindowReadyPipe> take_from_environment();
    void signal();

private:
    explicit WindowReadyPipe(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

class SystemProcessControl final : public ProcessControl {
public:
    Status spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::optional<std::filesystem::path>& working_dir) override;
    Status spawn_and_await_window(const std::filesystem::path& program,
                                  const std::vector<std::string>& args,
                                  std::chrono::milliseconds deadline) override;
    void stop_running_clients(const std::filesystem::path& client_executable) override;
    void wait_after_stop(std::chrono::milliseconds settle) override;
    void sleep(std::chrono::milliseconds duration) override;
    [[noreturn]] void exit_process(int status) override;

private:
    std::optional<std::chrono::steady_clock::time_point> stopped_at_;
};

}  // namespace marrowfell::platform
