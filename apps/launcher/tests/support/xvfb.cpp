/*
 * Starts an Xvfb server that picks its own free display, and points DISPLAY at it for code that
 * connects later. The constructor does not return until the server has reported its number; the
 * failures it handles are left as text in error_. The destructor stops the server and waits for
 * it, so no zombie remains.
 */
#include "support/xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/programs.hpp"

extern char** environ;

namespace marrowfell::testing {

Xvfb::Xvfb() {
    std::string program;
    try {
        program = program_path("Xvfb").string();
    } catch (const std::exception& missing) {
        error_ = missing.what();
        return;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    const int read_end = fds[0];
    const int write_end = fds[1];
    // The server writes its display number to this descriptor once it accepts
    // connections; it is the only descriptor the child keeps.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end, 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"Xvfb",         "-displayfd", "3",   "-screen", "0",
                                     "1280x1024x24", "-nolisten",  "tcp", "-noreset"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned =
        posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With this copy closed, a server that dies early ends the pipe, and the read below returns 0
    // instead of waiting out the timeout.
    close(write_end);
    if (spawned != 0) {
        // A failed spawn may leave the id unspecified; -1 keeps the destructor from signalling a
        // stranger.
        pid_ = -1;
        close(read_end);
        error_ = std::string("cannot start Xvfb: ") + std::strerror(spawned);
        return;
    }

    std::string number;
    pollfd wait_for{read_end, POLLIN, 0};
    char c = 0;
    // The newline marks a complete number: "99\n" becomes ":99", while digits without it are
    // refused below. On that path pid_ stays set, so the destructor still ends the server.
    while (number.find('\n') == std::string::npos && poll(&wait_for, 1, 10000) > 0 &&
           read(read_end, &c, 1) == 1) {
        number += c;
    }
    close(read_end);
    if (number.empty() || number.back() != '\n') {
        error_ = "Xvfb did not report a display within 10 s";
        return;
    }
    number.pop_back();
    display_ = ":" + number;
    if (const char* previous = std::getenv("DISPLAY")) saved_display_ = previous;
    setenv("DISPLAY", display_.c_str(), 1);
}

Xvfb::~Xvfb() {
    if (saved_display_) {
        setenv("DISPLAY", saved_display_->c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
    // The test matters because kill() takes 0 as the caller's process group and -1 as every
    // process it may signal.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace marrowfell::testing
