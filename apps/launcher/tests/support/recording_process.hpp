// A ProcessControl for tests: starts and stops processes for real, but records
// sleeps and the end of the process instead of performing them, so a step that
// would end the launcher returns to the test. Every call is logged in order.
// Test thread only.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace marrowfell::testing {

class RecordingProcessControl final : public platform::ProcessControl {
public:
    // One line per call: "spawn <program>", "stop <path>", "wait <ms> after stop",
    // "sleep <ms>", "exit <status>".
    std::vector<std::string> log;
    // Called at each wait_after_stop, for a test to look at what the step has
    // done by then.
    std::function<void()> on_wait;

    Status spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::optional<std::filesystem::path>& working_dir) override;
    // Logged as "spawn <program>" too.
    Status spawn_and_await_window(const std::filesystem::path& program,
                                  const std::vector<std::string>& args,
                                  std::chrono::milliseconds deadline) override;
    void stop_running_clients(const std::filesystem::path& client_executable) override;
    void wait_after_stop(std::chrono::milliseconds settle) override;
    void sleep(std::chrono::milliseconds duration) override;
    void exit_process(int status) override;

private:
    platform::SystemProcessControl system_;
};

// Polls until `path` exists, for at most `limit`; returns its contents then, or ""
// when it never appears. For the records written by spawned helpers.
std::string wait_for_file(const std::filesystem::path& path,
                          std::chrono::milliseconds limit = std::chrono::seconds(10));

// Writes a /bin/sh script with mode 0755 that records into `record` its working
// directory followed by each of its arguments, each ended by a NUL byte, then says its
// window is open when it was started to (spawn_and_await_window).
void write_recording_script(const std::filesystem::path& script,
                            const std::filesystem::path& record);

// The recorded fields: working directory first, then the arguments.
std::vector<std::string> split_record(const std::string& text);

}  // namespace marrowfell::testing
