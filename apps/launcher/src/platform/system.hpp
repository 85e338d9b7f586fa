// What differs between the systems the launcher runs on, and nothing else: each function
// here has one implementation per system, in system_linux.cpp and system_macos.cpp, and
// CMake compiles the one for the system being built for. The rest of the platform layer
// is written once, against these and POSIX. Internal to platform/ (the headers other
// folders see name no system); pure functions over their arguments or plain system
// calls, any thread.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/error.hpp"

namespace marrowfell::platform::system {

// The running executable's own file, its links resolved.
Result<std::filesystem::path> executable_path();

// The folder the launcher's settings folder lives in, and the one the menu entry (or
// bundle) goes to, for the home `home`, by this system's rules (paths.hpp has each rule
// as a pure function), reading the environment where the rule does.
std::filesystem::path config_dir(const std::filesystem::path& home);
std::filesystem::path applications_dir(const std::filesystem::path& home);

// The program that opens an address in the user's browser (a path, or a name looked up
// on PATH).
const char* url_opener_program();

// Calls `visit` with the pid and executable path of every process this user can see;
// processes that end meanwhile are skipped.
void for_each_process_executable(const std::function<void(pid_t, const std::string&)>& visit);

// Adds to `actions` that descriptor `fd` stays open in the child under its own number;
// 0, or the error number.
int keep_open_in_child(posix_spawn_file_actions_t* actions, int fd);

// A pipe whose two ends close on exec; 0, or the error number.
int make_cloexec_pipe(int ends[2]);

// Starts writing back a range of a file without waiting for it (advice only: where the
// system has no such call, nothing happens; the flush at the end is what counts).
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length);

}  // namespace marrowfell::platform::system
