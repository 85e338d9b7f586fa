#include "platform/process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <system_error>
#include <thread>

#ifdef __APPLE__
#include <libproc.h>
#endif

#include "platform/os_error.hpp"

extern char** environ;

namespace marrowfell::platform {
namespace {

class SpawnFileActions {
public:
    SpawnFileActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
    SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

// The child starts with an empty signal mask and SIGPIPE at its default: the
// network library may leave SIGPIPE ignored in this process, and an ignored signal
// survives exec, so a client would otherwise not die on a broken pipe as programs
// started from a shell do.
int set_clean_signal_state(SpawnAttributes& attributes) {
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (int rc = ::posix_spawnattr_setsigmask(attributes.get(), &none); rc != 0) return rc;
    if (int rc = ::posix_spawnattr_setsigdefault(attributes.get(), &defaults); rc != 0) return rc;
    return ::posix_spawnattr_setflags(attributes.get(),
                                      POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// Each child gets a detached thread that waits for it, so a child that ends before
// this process leaves no zombie. The alternatives are worse here: ignoring SIGCHLD
// is process-wide and makes every other waitpid in the process fail, and a double
// fork would call posix_spawn in a forked copy of a multi-threaded process, where
// only async-signal-safe calls are allowed. The thread holds nothing but the pid
// and ends with the child (or with this process, which happens soon after a spawn).
void reap_when_done(pid_t pid) {
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the child is reaped by init once this process ends.
    }
}

#ifdef __APPLE__
template <class Visit>
void for_each_process_executable(Visit&& visit) {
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
#else
bool is_all_digits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

template <class Visit>
void for_each_process_executable(Visit&& visit) {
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
#endif

}  // namespace

Status SystemProcessControl::spawn(const std::filesystem::path& program,
                                   const std::vector<std::string>& args,
                                   const std::optional<std::filesystem::path>& working_dir) {
    std::string program_text = program.string();
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(program_text.data());
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    SpawnFileActions actions;
    if (working_dir) {
        if (int rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), working_dir->c_str());
            rc != 0)
            return std::unexpected(os_error(rc));
    }
    SpawnAttributes attributes;
    if (int rc = set_clean_signal_state(attributes); rc != 0) return std::unexpected(os_error(rc));

    pid_t pid = 0;
    // posix_spawn reports a failed chdir or exec in the child as its return value.
    const int rc = ::posix_spawn(&pid, program_text.c_str(), actions.get(), attributes.get(),
                                 argv.data(), environ);
    if (rc != 0) return std::unexpected(os_error(rc));
    reap_when_done(pid);
    return {};
}

void SystemProcessControl::stop_running_clients(const std::filesystem::path& client_executable) {
    // The kernel names a process's executable by its resolved absolute path, with
    // " (deleted)" appended once that file has been replaced or removed; a client
    // still running from an earlier install shows up in that second form.
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(client_executable, ec);
    if (ec) resolved = std::filesystem::absolute(client_executable, ec).lexically_normal();
    const std::string wanted = resolved.string();
    const std::string wanted_deleted = wanted + " (deleted)";
    const pid_t self = ::getpid();

    for_each_process_executable([&](pid_t pid, const std::string& executable) {
        if (pid == self) return;
        if (executable == wanted || executable == wanted_deleted) ::kill(pid, SIGTERM);
    });
    stopped_at_ = std::chrono::steady_clock::now();
}

void SystemProcessControl::wait_after_stop(std::chrono::milliseconds settle) {
    if (!stopped_at_) {
        std::this_thread::sleep_for(settle);
        return;
    }
    std::this_thread::sleep_until(*stopped_at_ + settle);
}

void SystemProcessControl::sleep(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

// _exit, not std::exit: the window and the runtime's worker threads are still
// alive, and std::exit would run static destructors and atexit handlers under
// their feet. Nothing of this process needs tearing down once the next process
// has started; only buffered output would be lost, so it is flushed first.
void SystemProcessControl::exit_process(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace marrowfell::platform
