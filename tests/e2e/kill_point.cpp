// e2e-kill-point: a library preloaded into the launcher by the crash test
// (crash_points.sh) that names every file-system call changing the watched folders
// and can kill the process right before one of them.
//
// Each such call gets a key: the process's place in the chain of programs started
// under the library and its program name ("1:marrowfell-launcher" for the launcher a
// first one started), the call and its path relative to the work folder (a staged
// file's random suffix written as XXXXXX), and how many times that key came before
// in the process, plus one:
//     1:marrowfell-launcher write:install/.client.tmp-XXXXXX#12
// Counted per path and per process, a key names one call whichever thread makes it,
// which a count of a call kind per thread (strace's injection) cannot do for calls on
// the worker threads.
//
// Environment (read once, at load):
//   MARROWFELL_KILL_FOLDERS  folders to watch, separated by ':' (nothing watched: off)
//   MARROWFELL_KILL_WORK     the prefix left out of the paths in keys
//   MARROWFELL_KILL_LOG      appended one line per key: "SECONDS KEY", and
//                            "SECONDS killed KEY" right before a kill
//   MARROWFELL_KILL_AT       a key: the process that reaches it is killed with
//                            SIGKILL before the call is made
//   MARROWFELL_KILL_DEPTH    set by the library for the programs a process starts
// The client the launcher starts is left alone (its program name is "client").
//
// Calls are seen where they cross into the C library from another library or the
// program (open, write, rename, ..., and remove and mkostemp, which make theirs inside
// the C library); a call the C library makes inside itself is not. The crash test compares the keys
// with what strace saw in the same run and names any call seen by strace alone.
//
// Threads: any thread may make a watched call; the counts are behind one mutex. The
// lines go out with one write on a descriptor opened with O_APPEND, so lines of
// processes running at once do not mix.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The real function behind a wrapper, looked up once.
template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Raw system calls for the library's own work, so that it never counts itself.
long raw_open(const char* path, int flags, mode_t mode) {
    return syscall(SYS_openat, AT_FDCWD, path, flags | O_CLOEXEC, mode);
}
void raw_write(int fd, std::string_view text) {
    while (!text.empty()) {
        const long n = syscall(SYS_write, fd, text.data(), text.size());
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}
std::string raw_readlink(const std::string& link) {
    char buffer[4096];
    const long n = syscall(SYS_readlinkat, AT_FDCWD, link.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

class Watch {
public:
    Watch() {
        const char* folders = std::getenv("MARROWFELL_KILL_FOLDERS");
        const char* depth = std::getenv("MARROWFELL_KILL_DEPTH");
        depth_ = depth != nullptr ? std::atoi(depth) : 0;
        // Programs this one starts are one further down the chain.
        setenv("MARROWFELL_KILL_DEPTH", std::to_string(depth_ + 1).c_str(), 1);
        const std::string exe = raw_readlink("/proc/self/exe");
        program_ = exe.substr(exe.rfind('/') + 1);
        if (folders == nullptr || *folders == '\0' || program_ == "client") return;
        for (std::string_view rest = folders; !rest.empty();) {
            const std::size_t colon = rest.find(':');
            if (colon != 0) folders_.emplace_back(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        if (const char* work = std::getenv("MARROWFELL_KILL_WORK")) work_ = work;
        if (const char* at = std::getenv("MARROWFELL_KILL_AT")) kill_at_ = at;
        if (const char* log = std::getenv("MARROWFELL_KILL_LOG")) {
            log_ = static_cast<int>(raw_open(log, O_WRONLY | O_CREAT | O_APPEND, 0644));
        }
        on_ = !folders_.empty();
    }

    bool on() const { return on_; }

    // A call changing `path` is about to be made.
    void call(const char* name, const std::string& path) {
        if (!inside(path)) return;
        std::string key = std::to_string(depth_) + ":" + program_ + " " + name + ":" + shown(path);
        const std::lock_guard hold(lock_);
        key += "#" + std::to_string(++seen_[key]);
        const bool kill = key == kill_at_;
        log((kill ? "killed " : "") + key);
        if (kill) ::kill(getpid(), SIGKILL);
    }

private:
    bool inside(const std::string& path) const {
        for (const std::string& folder : folders_) {
            if (path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                (path.size() == folder.size() || path[folder.size()] == '/'))
                return true;
        }
        return false;
    }

    std::string shown(std::string path) const {
        if (!work_.empty() && path.compare(0, work_.size() + 1, work_ + "/") == 0)
            path.erase(0, work_.size() + 1);
        // The stager's random suffix: ".tmp-" and six letters or digits.
        const std::size_t at = path.rfind(".tmp-");
        if (at != std::string::npos && path.size() - at == 11) path.replace(at + 5, 6, "XXXXXX");
        return path;
    }

    void log(const std::string& line) const {
        if (log_ < 0) return;
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%lld.%06ld ", static_cast<long long>(now.tv_sec),
                      now.tv_nsec / 1000);
        raw_write(log_, stamp + line + "\n");
    }

    bool on_ = false;
    int depth_ = 0;
    int log_ = -1;
    std::string program_;
    std::string work_;
    std::string kill_at_;
    std::vector<std::string> folders_;
    std::mutex lock_;
    std::map<std::string, int> seen_;
};

// Made on first use, so that a call made by another library's constructor finds it,
// and at load at the latest, before the program has threads that read the environment
// the watch writes to.
Watch& watch() {
    static Watch instance;
    return instance;
}
[[gnu::constructor]] void load() {
    watch();
}

std::string absolute(int dirfd, const char* path) {
    if (path == nullptr) return {};
    if (path[0] == '/') return path;
    const std::string base = dirfd == AT_FDCWD
                                 ? raw_readlink("/proc/self/cwd")
                                 : raw_readlink("/proc/self/fd/" + std::to_string(dirfd));
    return base + "/" + path;
}

std::string fd_path(int fd) {
    return raw_readlink("/proc/self/fd/" + std::to_string(fd));
}

bool writes(int flags) {
    return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC | O_APPEND)) != 0;
}

void on_fd(const char* name, int fd) {
    if (watch().on()) watch().call(name, fd_path(fd));
}
void on_path(const char* name, int dirfd, const char* path) {
    if (watch().on()) watch().call(name, absolute(dirfd, path));
}
void on_open(const char* name, int dirfd, const char* path, int flags) {
    if (watch().on() && writes(flags)) watch().call(name, absolute(dirfd, path));
}
// A folder made where one stands already changes nothing.
void on_mkdir(const char* name, int dirfd, const char* path) {
    if (!watch().on()) return;
    const std::string full = absolute(dirfd, path);
    struct stat info {};
    if (syscall(SYS_newfstatat, AT_FDCWD, full.c_str(), &info, 0) == 0) return;
    watch().call(name, full);
}
// A rename or link is named by where it puts the file.
void on_move(const char* name, int to_dir, const char* to) {
    if (watch().on()) watch().call(name, absolute(to_dir, to));
}

// Every open goes on as openat, the call the C library makes for each of them.
int open_at(int dirfd, const char* path, int flags, va_list args) {
    const mode_t mode =
        (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
    on_open("openat", dirfd, path, flags);
    static const auto next = real<int (*)(int, const char*, int, ...)>("openat");
    return next(dirfd, path, flags, mode);
}

}  // namespace

extern "C" {

// Both names of each: a program built with 64-bit file offsets calls the second.
int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = open_at(AT_FDCWD, path, flags, args);
    va_end(args);
    return fd;
}
int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = open_at(AT_FDCWD, path, flags, args);
    va_end(args);
    return fd;
}
int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = open_at(dirfd, path, flags, args);
    va_end(args);
    return fd;
}
int openat64(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = open_at(dirfd, path, flags, args);
    va_end(args);
    return fd;
}
// The stager makes its files with mkostemp, whose open the C library makes inside
// itself. The template's XXXXXX is what a key shows of a staged name anyway.
int mkostemp(char* path, int flags) {
    on_open("openat", AT_FDCWD, path, O_CREAT | O_RDWR);
    static const auto next = real<int (*)(char*, int)>("mkostemp");
    return next(path, flags);
}
int mkstemp(char* path) {
    on_open("openat", AT_FDCWD, path, O_CREAT | O_RDWR);
    static const auto next = real<int (*)(char*)>("mkstemp");
    return next(path);
}
int creat(const char* path, mode_t mode) {
    on_open("openat", AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC);
    static const auto next = real<int (*)(const char*, mode_t)>("creat");
    return next(path, mode);
}

ssize_t write(int fd, const void* buffer, size_t size) {
    on_fd("write", fd);
    static const auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
    return next(fd, buffer, size);
}
ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
    on_fd("pwrite64", fd);
    static const auto next = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return next(fd, buffer, size, offset);
}
ssize_t pwrite64(int fd, const void* buffer, size_t size, off64_t offset) {
    on_fd("pwrite64", fd);
    static const auto next = real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    return next(fd, buffer, size, offset);
}
ssize_t writev(int fd, const struct iovec* pieces, int count) {
    on_fd("writev", fd);
    static const auto next = real<ssize_t (*)(int, const struct iovec*, int)>("writev");
    return next(fd, pieces, count);
}
int fchmod(int fd, mode_t mode) {
    on_fd("fchmod", fd);
    static const auto next = real<int (*)(int, mode_t)>("fchmod");
    return next(fd, mode);
}
int fsync(int fd) {
    on_fd("fsync", fd);
    static const auto next = real<int (*)(int)>("fsync");
    return next(fd);
}
int fdatasync(int fd) {
    on_fd("fdatasync", fd);
    static const auto next = real<int (*)(int)>("fdatasync");
    return next(fd);
}
int ftruncate(int fd, off_t length) {
    on_fd("ftruncate", fd);
    static const auto next = real<int (*)(int, off_t)>("ftruncate");
    return next(fd, length);
}
int ftruncate64(int fd, off64_t length) {
    on_fd("ftruncate", fd);
    static const auto next = real<int (*)(int, off64_t)>("ftruncate64");
    return next(fd, length);
}
int sync_file_range(int fd, off64_t offset, off64_t size, unsigned int flags) {
    on_fd("sync_file_range", fd);
    static const auto next = real<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range");
    return next(fd, offset, size, flags);
}
// Only a descriptor open for writing: closing one opened to read changes nothing.
int close(int fd) {
    if (watch().on()) {
        const int flags = static_cast<int>(syscall(SYS_fcntl, fd, F_GETFL));
        if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) watch().call("close", fd_path(fd));
    }
    static const auto next = real<int (*)(int)>("close");
    return next(fd);
}

int rename(const char* from, const char* to) {
    on_move("rename", AT_FDCWD, to);
    static const auto next = real<int (*)(const char*, const char*)>("rename");
    return next(from, to);
}
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    on_move("renameat", to_dir, to);
    static const auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
    return next(from_dir, from, to_dir, to);
}
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    on_move("renameat2", to_dir, to);
    static const auto next =
        real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return next(from_dir, from, to_dir, to, flags);
}
int link(const char* from, const char* to) {
    on_move("link", AT_FDCWD, to);
    static const auto next = real<int (*)(const char*, const char*)>("link");
    return next(from, to);
}
int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    on_move("linkat", to_dir, to);
    static const auto next = real<int (*)(int, const char*, int, const char*, int)>("linkat");
    return next(from_dir, from, to_dir, to, flags);
}
int unlink(const char* path) {
    on_path("unlink", AT_FDCWD, path);
    static const auto next = real<int (*)(const char*)>("unlink");
    return next(path);
}
int unlinkat(int dirfd, const char* path, int flags) {
    on_path("unlinkat", dirfd, path);
    static const auto next = real<int (*)(int, const char*, int)>("unlinkat");
    return next(dirfd, path, flags);
}
int remove(const char* path) {
    on_path("unlink", AT_FDCWD, path);
    static const auto next = real<int (*)(const char*)>("remove");
    return next(path);
}
int rmdir(const char* path) {
    on_path("rmdir", AT_FDCWD, path);
    static const auto next = real<int (*)(const char*)>("rmdir");
    return next(path);
}
int mkdir(const char* path, mode_t mode) {
    on_mkdir("mkdir", AT_FDCWD, path);
    static const auto next = real<int (*)(const char*, mode_t)>("mkdir");
    return next(path, mode);
}
int mkdirat(int dirfd, const char* path, mode_t mode) {
    on_mkdir("mkdirat", dirfd, path);
    static const auto next = real<int (*)(int, const char*, mode_t)>("mkdirat");
    return next(dirfd, path, mode);
}

}  // extern "C"
