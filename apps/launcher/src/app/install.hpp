// The steps that change the user's disk and processes: installing a downloaded
// launcher or client, installing the launcher copy that the shortcut starts, and
// starting the client. The state machine sequences them and turns their errors
// into its Error state; each returns the complete user-facing text unless noted.
// Window thread only; blocking (renames, file copies, 500 ms pauses). The builds
// arrive decoded, checked and flushed in staged files beside their places (the
// download's pipeline made them there).
//
// Installation folder layout: install_dir/client (the client, mode 0755),
// install_dir/launcher (the launcher copy, mode 0755), and beside the running
// executable its predecessor with the extension "old".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "platform/process.hpp"
#include "platform/staged_file.hpp"

namespace marrowfell::app {

// Replaces the executable at `exe` (the staged build's target) with the build, keeping the
// previous one under old_path_for(exe), starts the new one with `args`, then ends
// the process through `process` (and returns success if that returns). `exe` names
// a whole launcher at every instant, whenever the process dies; when the new one
// cannot be started, the previous one is put back at `exe`.
// Errors: "Failed to update launcher: ...".
Status install_launcher_update(platform::StagedFile build, const std::vector<std::string>& args,
                               platform::ProcessControl& process);

// With the new client staged beside install_dir/client (the build's target), stops
// this installation's running client, waits 500 ms for it to go, and replaces
// install_dir/client whole (mode 0755). On failure the previous client is untouched.
// Errors: "Failed to install client: ...".
Status install_client(platform::StagedFile build, platform::ProcessControl& process);

// Creates install_dir with its parents and copies `exe` to install_dir/launcher
// (mode 0755, replaced whole) unless `exe` already is that path, compared
// component by component without resolving symbolic links. Returns the bare
// operating-system message on failure; the caller adds its own texts.
Status install_launcher_copy(const std::filesystem::path& exe,
                             const std::filesystem::path& install_dir);

// Starts install_dir/client without arguments in install_dir, waits 500 ms, then
// ends the process through `process` (and returns success if that returns).
// Errors: "Client not found at: <path>", "Failed to launch client: ...".
Status launch_client(const std::filesystem::path& install_dir, platform::ProcessControl& process);

// The shortcut test: true when the shortcut step can be skipped, that is the
// launcher copy exists in install_dir, the settings record the shortcut as created,
// and `shortcut_exists` reports it present. `shortcut_exists` is asked only when
// the first two hold.
bool shortcut_in_place(const std::filesystem::path& install_dir, bool shortcut_created,
                       const std::function<bool()>& shortcut_exists);

}  // namespace marrowfell::app
