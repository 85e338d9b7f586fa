/*
 * Logs each process-control call before acting on it, passes spawns and stops on to the system
 * implementation, and leaves sleeps, waits and exits as log lines. The free functions make a round
 * trip for checking what a spawned program was given: write_recording_script() makes a script that
 * records it, wait_for_file() waits for the record, and split_record() takes it apart.
 */
#include "support/recording_process.hpp"

#include <thread>

#include "support/temp_dir.hpp"

namespace marrowfell::testing {

Status RecordingProcessControl::spawn(const std::filesystem::path& program,
                                      const std::vector<std::string>& args,
                                      const std::optional<std::filesystem::path>& working_dir) {
    // Logged before the call, so a spawn that fails is in the log as well.
    log.push_back("spawn " + program.string());
    return system_.spawn(program, args, working_dir);
}

Status RecordingProcessControl::spawn_and_await_window(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args,
                                                       std::chrono::milliseconds deadline) {
    log.push_back("spawn " + program.string());
    return system_.spawn_and_await_window(program, args, deadline);
}

void RecordingProcessControl::stop_running_clients(const std::filesystem::path& client_executable) {
    log.push_back("stop " + client_executable.string());
    system_.stop_running_clients(client_executable);
}

void RecordingProcessControl::wait_after_stop(std::chrono::milliseconds settle) {
    log.push_back("wait " + std::to_string(settle.count()) + " after stop");
    // The wait is already the last log entry when the callback runs. The test for an unset
    // callback is needed because calling an empty std::function throws.
    if (on_wait) on_wait();
}

void RecordingProcessControl::sleep(std::chrono::milliseconds duration) {
    log.push_back("sleep " + std::to_string(duration.count()));
}

void RecordingProcessControl::exit_process(int status) {
    log.push_back("exit " + std::to_string(status));
}

std::string wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::error_code ec;
        // Checked before the deadline, so a file that is already there is read even with a limit
        // of 0. The contents are read at first sight, so a writer should rename a finished file
        // into place.
        if (std::filesystem::exists(path, ec)) return read_file(path);
        if (std::chrono::steady_clock::now() > deadline) return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void write_recording_script(const std::filesystem::path& script,
                            const std::filesystem::path& record) {
    // NUL-separated, so that any argument survives; written under another name and
    // renamed, so that a reader never sees half of it. The record path is quoted
    // with single quotes: tests keep quotes out of it.
    const std::string target = record.string();
    // printf repeats its format for each argument: run in /tmp with a and b, the script records
    // "/tmp\0a\0b\0". The ready byte is sent after the mv, so the record is complete once the
    // window is reported open.
    write_file(script,
               "#!/bin/sh\n"
               "printf '%s\\0' \"$(pwd -P)\" \"$@\" > '" +
                   target +
                   ".part'\n"
                   "mv '" +
                   target + ".part' '" + target +
                   "'\n"
                   "if [ -n \"$MARROWFELL_WINDOW_READY_FD\" ]; then\n"
                   "  printf y >&\"$MARROWFELL_WINDOW_READY_FD\"\n"
                   "fi\n");
    std::filesystem::permissions(script, std::filesystem::perms(0755));
}

std::vector<std::string> split_record(const std::string& text) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start < text.size()) {
        // "/tmp\0a\0\0" gives "/tmp", "a" and an empty argument, with no extra field after the
        // last NUL. Without a final NUL, end is npos and substr takes the rest of the text.
        const std::size_t end = text.find('\0', start);
        fields.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return fields;
}

}  // namespace marrowfell::testing
