#include "platform/url_opener.hpp"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

extern char** environ;

namespace marrowfell::platform {
namespace {

#if defined(__APPLE__)
constexpr const char* kOpener = "/usr/bin/open";
#else
constexpr const char* kOpener = "xdg-open";  // looked up on PATH
#endif

}  // namespace

void open_url(std::string_view url) {
    std::string program(kOpener);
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
