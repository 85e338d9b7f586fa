// e2e-reaper LOG -- COMMAND [ARGS...]
//
// Starts COMMAND and becomes the "subreaper" of everything it starts, so that the
// exit status of every process in the tree reaches this program, including a
// self-updated launcher started by its predecessor and the client started by the
// launcher after the launcher itself has ended. Appends one line per event to LOG:
//
//   start pid=N                         COMMAND was started
//   exit pid=N comm=NAME status=S       a process ended with exit status S
//   signal pid=N comm=NAME signal=S     a process was ended by signal S
//
// and ends when no process of the tree is left. Test helper; single-threaded.
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

extern char** environ;

namespace {

// Exact name of the process, read before it is reaped (a zombie keeps it).
std::string comm_of(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(file, name);
    return name.empty() ? "?" : name;
}

// One write() per line on an O_APPEND descriptor, so that a reader polling the
// log never sees half a line.
void log_line(int fd, const std::string& line) {
    const std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) < 0) std::perror("e2e-reaper: write");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
        std::fprintf(stderr, "usage: e2e-reaper LOG -- COMMAND [ARGS...]\n");
        return 2;
    }
    const int log = ::open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (log < 0) {
        std::perror("e2e-reaper: log");
        return 2;
    }
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::perror("e2e-reaper: prctl");
        return 2;
    }
    pid_t child = 0;
    if (const int error = ::posix_spawn(&child, argv[3], nullptr, nullptr, argv + 3, environ);
        error != 0) {
        std::fprintf(stderr, "e2e-reaper: cannot start %s: %s\n", argv[3], std::strerror(error));
        return 2;
    }
    log_line(log, "start pid=" + std::to_string(child));

    while (true) {
        siginfo_t info{};
        // Peek first (WNOWAIT) so that the name can still be read, then reap.
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            break;  // ECHILD: the whole tree has ended
        }
        const pid_t pid = info.si_pid;
        const std::string name = comm_of(pid);
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) continue;
        if (WIFEXITED(status)) {
            log_line(log, "exit pid=" + std::to_string(pid) + " comm=" + name +
                              " status=" + std::to_string(WEXITSTATUS(status)));
        } else if (WIFSIGNALED(status)) {
            log_line(log, "signal pid=" + std::to_string(pid) + " comm=" + name +
                              " signal=" + std::to_string(WTERMSIG(status)));
        }
    }
    ::close(log);
    return 0;
}
