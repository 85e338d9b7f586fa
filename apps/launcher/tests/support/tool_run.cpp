/*
 * Runs a program as a child process with pipes on its three standard streams. The order in
 * run_tool matters: spawn, close the child's pipe ends here, write the input and close it, drain
 * both outputs to their ends, and only then collect the exit status. A child whose output pipe is
 * full cannot exit, so waiting before draining could last for ever.
 */
#include "support/tool_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

#include "support/programs.hpp"

extern char** environ;

namespace marrowfell::testing {
namespace {

// Without a '=' the find gives npos and the whole entry is the name, which is how a bare "NAME" in
// the changes matches.
std::string_view name_of(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

// Whole names are compared: "PATH=/x" replaces PATH but leaves PATH_EXTRA alone, and a bare "HOME"
// drops HOME and adds nothing.
std::vector<std::string> changed_environment(const std::vector<std::string>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view name = name_of(*entry);
        const bool replaced = std::ranges::any_of(
            changes, [&](const std::string& change) { return name_of(change) == name; });
        if (!replaced) result.emplace_back(*entry);
    }
    for (const auto& change : changes) {
        if (change.find('=') != std::string::npos) result.push_back(change);
    }
    return result;
}

// The pointers borrow from `texts`, which must stay unchanged while they are in use. The closing
// null is how the spawned program finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Reads both outputs to their ends, whichever has bytes, so that neither pipe fills
// while the other is waited on.
void drain(int output_fd, int error_fd, ToolRun& run) {
    std::array<pollfd, 2> fds{pollfd{output_fd, POLLIN, 0}, pollfd{error_fd, POLLIN, 0}};
    std::array<std::string*, 2> into{&run.output, &run.error};
    std::array<char, 4096> buffer{};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // Tests for any event, not just POLLIN, because a closed pipe may report only a
            // hang-up; the read then returns 0 and ends that stream.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (got > 0) {
                into[i]->append(buffer.data(), static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // poll skips negative descriptors, and the loop ends when both are negative.
                fds[i].fd = -1;  // ended (the caller closes it)
            }
        }
    }
}

}  // namespace

ToolRun run_tool(const std::vector<std::string>& argv, const ToolOptions& options) {
    std::vector<std::string> arguments = argv;
    // `argv` must hold at least the program, as front() of an empty vector is undefined.
    if (arguments.front().find('/') == std::string::npos)
        arguments.front() = program_path(arguments.front()).string();
    std::vector<std::string> variables = changed_environment(options.environment);
    std::array<int, 2> input{}, output{}, error{};
    if (::pipe2(input.data(), O_CLOEXEC) != 0 || ::pipe2(output.data(), O_CLOEXEC) != 0 ||
        ::pipe2(error.data(), O_CLOEXEC) != 0)
        return {};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    // Sharing one pipe keeps the two streams in the order written. The error pipe then has no
    // writer once the ends below are closed, so it ends at once and run.error stays empty.
    posix_spawn_file_actions_adddup2(&actions, options.separate_error ? error[1] : output[1], 2);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, arguments.front().c_str(), &actions, nullptr,
                                      pointers(arguments).data(), pointers(variables).data());
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a writing end open, drain would never see the end of the output.
    for (const int end : {input[0], output[1], error[1]}) ::close(end);

    // The input is small (a password, a few lines): it fits the pipe whole.
    std::string_view rest = options.input;
    while (spawned == 0 && !rest.empty()) {
        const ssize_t put = ::write(input[1], rest.data(), rest.size());
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) break;
        rest.remove_prefix(static_cast<std::size_t>(put));
    }
    ::close(input[1]);

    ToolRun run;
    drain(output[0], error[0], run);
    ::close(output[0]);
    ::close(error[0]);
    if (spawned != 0) return run;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal has no exit status, so the initial -1 stays.
    if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
    return run;
}

}  // namespace marrowfell::testing
