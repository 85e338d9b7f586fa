// The macOS side of platform/system.hpp: the loader's own executable path, the process
// table through libproc, ~/Library/Application Support and ~/Applications, /usr/bin/open,
// the spawn attribute that keeps a descriptor, Mach-O library names.
//
// Not compiled or tested on the Linux machines this project is built on: written against
// Apple's documented interfaces, kept in the build for macOS only. Untested here: all of
// it. There is no call to start writing back part of a file without waiting, so
// start_writeback does nothing (the flush at the end writes the whole file).
#include <fcntl.h>
#include <libproc.h>
#include <mach-o/dyld.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/shared_library.hpp"
#include "platform/system.hpp"

namespace marrowfell::platform::system {

Result<std::filesystem::path> executable_path() {
    std::uint32_t size = 0;
    ::_NSGetExecutablePath(nullptr, &size);  // asks for the size the path needs
    std::string buffer(size, '\0');
    if (::_NSGetExecutablePath(buffer.data(), &size) != 0) return fail("Executable path unknown");
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    // The loader gives the path the process was started by, which may pass through
    // symbolic links or contain "..": the canonical form names the file itself.
    std::error_code ec;
    auto canonical = std::filesystem::canonical(buffer, ec);
    if (ec) return std::unexpected(os_error(ec.value()));
    return canonical;
}

std::filesystem::path config_dir(const std::filesystem::path& home) {
    return macos_config_dir(home);
}

std::filesystem::path applications_dir(const std::filesystem::path& home) {
    return macos_applications_dir(home);
}

const char* url_opener_program() {
    return "/usr/bin/open";
}

void for_each_process_executable(const std::function<void(pid_t, const std::string&)>& visit) {
    const int estimate = ::proc_listallpids(nullptr, 0);
    if (estimate <= 0) return;
    // Room for processes started between the two calls.
    std::vector<pid_t> pids(static_cast<std::size_t>(estimate) + 64);
    const int count =
        ::proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
    for (int i = 0; i < count; ++i) {
        char buffer[PROC_PIDPATHINFO_MAXSIZE];
        if (::proc_pidpath(pids[static_cast<std::size_t>(i)], buffer, sizeof buffer) > 0)
            visit(pids[static_cast<std::size_t>(i)], std::string(buffer));
    }
}

int keep_open_in_child(posix_spawn_file_actions_t* actions, int fd) {
    return ::posix_spawn_file_actions_addinherit_np(actions, fd);
}

int make_cloexec_pipe(int ends[2]) {
    if (::pipe(ends) != 0) return errno;
    ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    return 0;
}

void start_writeback(int /*fd*/, std::uint64_t /*offset*/, std::uint64_t /*length*/) {}

}  // namespace marrowfell::platform::system

namespace marrowfell::platform {

const char* curl_library_name() {
    return "libcurl.4.dylib";
}

const char* crypto_library_name() {
    return "libcrypto.3.dylib";
}

}  // namespace marrowfell::platform
