/*
 * Checks that a signing key can be read and runs the minisign program over a list of files,
 * turning its outcome into a Status. The check stands apart from the signing so that a caller can
 * make it before long work starts; sign_files does not repeat it.
 */
#include "minisign_signer.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

extern char** environ;

namespace marrowfell::release {

std::filesystem::path default_secret_key(const std::filesystem::path& home) {
    return home / ".minisign" / "minisign.key";
}

Status check_secret_key(const std::filesystem::path& secret_key) {
    const auto cannot = [&](std::string reason) {
        return fail("Cannot read signing key " + secret_key.string() + ": " + reason);
    };
    // Opening the file tests the permission itself. Nothing is read, and the descriptor closes on
    // return.
    const platform::UniqueFd fd(::open(secret_key.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return cannot(platform::os_message(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return cannot(platform::os_message(errno));
    if (!S_ISREG(info.st_mode)) return cannot("not a regular file");
    return {};
}

Status sign_files(const std::filesystem::path& secret_key,
                  std::span<const std::filesystem::path> files) {
    std::vector<std::string> args{"minisign", "-S", "-s", secret_key.string(), "-m"};
    for (const auto& file : files) args.push_back(file.string());
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not grow or change from here until
    // the spawn.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    // posix_spawnp returns the error number instead of setting errno.
    if (spawned != 0) return fail("Cannot run minisign: " + platform::os_message(spawned));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        // A signal can interrupt the wait while minisign still runs, so the wait is resumed.
        if (errno != EINTR) return fail("Cannot run minisign: " + platform::os_message(errno));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFEXITED(status))
        return fail("minisign failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")");
    return fail("minisign failed (signal " + std::to_string(WTERMSIG(status)) + ")");
}

}  // namespace marrowfell::release
