#include "platform/url_opener.hpp"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

#include "platform/system.hpp"

extern char** environ;

namespace marrowfell::platform {

void open_url(std::string_view url) {
    std::string program(system::url_opener_program());
    std::string address(url);
    char* argv[] = {program.data(), address.data(), nullptr};
    pid_t child = 0;
    // posix_spawnp takes a plain path as it is and searches PATH for a bare name.
    if (posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) return;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace marrowfell::platform
