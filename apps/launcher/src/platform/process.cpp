#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/os_error.hpp"
#include "platform/system.hpp"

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

// The environment this process was started with, less `name`, plus `name=value` when
// a value is given. `storage` owns the added text.
std::vector<char*> environment_with(const char* name, const std::optional<std::string>& value,
                                    std::string& storage) {
    const std::string prefix = std::string(name) + "=";
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::string_view(*entry).starts_with(prefix)) continue;
        envp.push_back(*entry);
    }
    if (value) {
        storage = prefix + *value;
        envp.push_back(storage.data());
    }
    envp.push_back(nullptr);
    return envp;
}

// Starts `program` as spawn() describes, with the environment `envp`; `inherited`,
// when not -1, stays open in the child under its own number.
Result<pid_t> start(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::optional<std::filesystem::path>& working_dir, int inherited,
                    char* const* envp) {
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
    if (inherited != -1) {
        const int rc = system::keep_open_in_child(actions.get(), inherited);
        if (rc != 0) return std::unexpected(os_error(rc));
    }
    SpawnAttributes attributes;
    if (int rc = set_clean_signal_state(attributes); rc != 0) return std::unexpected(os_error(rc));

    pid_t pid = 0;
    // posix_spawn reports a failed chdir or exec in the child as its return value.
    const int rc = ::posix_spawn(&pid, program_text.c_str(), actions.get(), attributes.get(),
                                 argv.data(), envp);
    if (rc != 0) return std::unexpected(os_error(rc));
    reap_when_done(pid);
    return pid;
}

Status make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
    int ends[2];
    if (const int rc = system::make_cloexec_pipe(ends); rc != 0)
        return std::unexpected(os_error(rc));
    read_end.reset(ends[0]);
    write_end.reset(ends[1]);
    return {};
}

// True unless the pipe's other end closed without a byte before `deadline`.
bool window_reported_or_late(int read_end, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // Rounded up, and polled again when poll ends first: the wait lasts the whole
        // deadline, never a fraction of a millisecond less.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        pollfd watched{read_end, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        if (ready < 0) return true;
        char byte = 0;
        const ssize_t n = ::read(read_end, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        return n == 1;
    }
}

}  // namespace

Status SystemProcessControl::spawn(const std::filesystem::path& program,
                                   const std::vector<std::string>& args,
                                   const std::optional<std::filesystem::path>& working_dir) {
    std::string storage;
    const std::vector<char*> envp = environment_with(kWindowReadyVariable, std::nullopt, storage);
    const Result<pid_t> started = start(program, args, working_dir, -1, envp.data());
    if (!started) return std::unexpected(started.error());
    return {};
}

Status SystemProcessControl::spawn_and_await_window(const std::filesystem::path& program,
                                                    const std::vector<std::string>& args,
                                                    std::chrono::milliseconds deadline) {
    UniqueFd read_end, write_end;
    if (Status made = make_pipe(read_end, write_end); !made) return made;
    std::string storage;
    const std::vector<char*> envp =
        environment_with(kWindowReadyVariable, std::to_string(write_end.get()), storage);
    const Result<pid_t> started = start(program, args, std::nullopt, write_end.get(), envp.data());
    // From here only the child holds the write end: its byte, or its end, ends the wait.
    write_end.reset();
    if (!started) return std::unexpected(started.error());
    if (!window_reported_or_late(read_end.get(), deadline))
        return fail(std::string(kNoWindowMessage));
    return {};
}

std::optional<WindowReadyPipe> WindowReadyPipe::take_from_environment() {
    const char* text = std::getenv(kWindowReadyVariable);
    if (text == nullptr) return std::nullopt;
    int fd = -1;
    const std::string_view digits(text);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    ::unsetenv(kWindowReadyVariable);
    // Never one of the standard streams, and only a descriptor this process really has.
    if (error != std::errc{} || end != digits.data() + digits.size() || fd <= 2 ||
        ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        return std::nullopt;
    return WindowReadyPipe(UniqueFd(fd));
}

void WindowReadyPipe::signal() {
    if (!fd_) return;
    const char byte = 'y';
    (void)!::write(fd_.get(), &byte, 1);  // a launcher that stopped waiting is no matter
    fd_.reset();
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

    system::for_each_process_executable([&](pid_t pid, const std::string& executable) {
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
