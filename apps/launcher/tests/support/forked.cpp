/*
 * Runs a step in a forked child and carries its text back through a pipe. The parent reads to end
 * of file before it reaps the child; waiting first would hang both once the text outgrew the
 * pipe's buffer. The two variants change the child's identity or limits inside the step they hand
 * to run_forked, so the test process keeps its own.
 */
#include "support/forked.hpp"

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace marrowfell::testing {
namespace {

constexpr uid_t nobody = 65534;

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::string run_forked(const std::function<std::string()>& step) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        // The _exit that follows skips exit handlers and stdio buffers copied from the test
        // process, which would otherwise run or be flushed twice.
        write_all(fds[1], step());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + text;
    return text;
}

std::string run_unprivileged(const std::function<std::string()>& step) {
    return run_forked([&]() -> std::string {
        // Groups go first, because without root they can no longer be changed. Setting the saved
        // ids as well keeps the step from regaining root.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
             ::setresuid(nobody, nobody, nobody) != 0))
            return "could not drop root";
        return step();
    });
}

std::string run_with_file_size_limit(std::size_t max_bytes,
                                     const std::function<std::string()>& step) {
    return run_forked([&]() -> std::string {
        const rlimit limit{max_bytes, max_bytes};
        // The step's text still gets through: the limit applies to files, not to the pipe.
        if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return "could not limit file size";
        return step();
    });
}

}  // namespace marrowfell::testing
