// The Linux side of platform/system.hpp: /proc for the executable and the processes,
// the XDG folders, xdg-open, pipe2 and sync_file_range, ELF library names.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/shared_library.hpp"
#include "platform/system.hpp"

namespace marrowfell::platform::system {
namespace {

bool is_all_digits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string_view env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string_view{} : std::string_view{value};
}

}  // namespace

Result<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(os_error(ec.value()));
    return path;
}

std::filesystem::path config_dir(const std::filesystem::path& home) {
    return linux_config_dir(home, env_or_empty("XDG_CONFIG_HOME"));
}

std::filesystem::path applications_dir(const std::filesystem::path& home) {
    return linux_applications_dir(home, env_or_empty("XDG_DATA_HOME"));
}

const char* url_opener_program() {
    return "xdg-open";  // looked up on PATH
}

void for_each_process_executable(const std::function<void(pid_t, const std::string&)>& visit) {
    std::error_code ec;
    std::filesystem::directory_iterator it("/proc", ec);
    // Processes come and go while the folder is read: every failure skips one entry.
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_all_digits(name)) continue;
        std::error_code link_error;
        const auto exe = std::filesystem::read_symlink(it->path() / "exe", link_error);
        if (link_error) continue;  // kernel thread, zombie, or another user's process
        visit(static_cast<pid_t>(std::stol(name)), exe.string());
    }
}

int keep_open_in_child(posix_spawn_file_actions_t* actions, int fd) {
    // A descriptor duplicated onto itself loses its close-on-exec flag (glibc 2.29).
    return ::posix_spawn_file_actions_adddup2(actions, fd, fd);
}

int make_cloexec_pipe(int ends[2]) {
    return ::pipe2(ends, O_CLOEXEC) == 0 ? 0 : errno;
}

void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
    ::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                      SYNC_FILE_RANGE_WRITE);
}

}  // namespace marrowfell::platform::system

namespace marrowfell::platform {

const char* curl_library_name() {
    return "libcurl.so.4";
}

const char* crypto_library_name() {
    return "libcrypto.so.3";
}

}  // namespace marrowfell::platform
