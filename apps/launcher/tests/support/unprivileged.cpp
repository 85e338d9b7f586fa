/*
 * Forks a child that gives up root, runs the step and sends its text back through a pipe, so the
 * calling process keeps its own privileges.
 */
#include "support/unprivileged.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace marrowfell::testing {
namespace {

constexpr uid_t nobody = 65534;

bool drop_root() {
    if (::geteuid() != 0) return true;
    // Groups go first, because changing them needs the root user id given up last. Setting the
    // real, effective and saved ids together leaves none to return to.
    return ::setgroups(0, nullptr) == 0 && ::setresgid(nobody, nobody, nobody) == 0 &&
           ::setresuid(nobody, nobody, nobody) == 0;
}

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

std::string run_unprivileged(const std::function<std::string()>& step) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        // A failed drop is reported as ordinary text with exit status 0, so it comes back without
        // the "child failed" prefix.
        write_all(fds[1], drop_root() ? step() : std::string("could not drop root"));
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    // Read to the end before waiting: a text larger than the pipe would otherwise block the child
    // in its write while the parent waited for its exit.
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

}  // namespace marrowfell::testing
