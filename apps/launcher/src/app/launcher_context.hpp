// Everything LauncherApp needs from outside itself, fixed once at start-up:
// the shared runtime, the clocks, process control, where things live and the
// shortcut and URL-opener operations of this platform.
//
// Built on the main thread before the first frame (for_this_process in the
// executable; tests build their own with temporary folders and a loopback CDN).
// LauncherApp owns it and touches it only on the window thread; the runtime
// is shared with the update check and the download tasks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/build_settings.hpp"
#include "common/clock.hpp"
#include "common/error.hpp"
#include "download/transfer.hpp"
#include "http/http_options.hpp"
#include "platform/process.hpp"
#include "runtime/runtime.hpp"
#include "signing/release_key.hpp"

namespace marrowfell::app {

struct LauncherContext {
    std::shared_ptr<runtime::Runtime> runtime;
    std::shared_ptr<const Clock> clock;
    std::shared_ptr<platform::ProcessControl> process;

    http::HttpOptions http_options;          // transfers
    http::HttpOptions update_check_options;  // the same plus the whole-check limit
    std::string cdn_url;
    std::string platform_key;
    std::string own_version;
    std::string eula_url;
    // Largest decompressed build installed; larger ones fail as undecodable.
    std::uint64_t max_build_bytes = 0;
    // How a build transfer broken at the connection is tried again (resumed).
    download::RetryPolicy transfer_retry;
    // The key the manifest and every build must be signed with; none: not checked.
    signing::ReleaseKey release_key;

    std::optional<std::filesystem::path> config_dir;
    std::filesystem::path install_dir;
    std::function<Result<std::filesystem::path>()> executable_path;
    std::function<Status(const std::filesystem::path& launcher)> create_shortcut;
    std::function<bool()> shortcut_exists;
    // Removes the shortcut's staged leftovers (shortcut::remove_stale_shortcut_files);
    // empty: nothing to sweep.
    std::function<void()> remove_shortcut_leftovers;
    std::function<void(std::string_view url)> open_url;
    // Wakes the window's frame loop from any thread (ui::Shell::waker), so that a
    // worker's answer is acted on at once rather than at the next repaint, up to 50 ms
    // later (bench/first_run.sh: from the manifest's answer to the build's request);
    // empty: none.
    std::function<void()> wake_window;

    // Where the two carry-on failures of the shortcut step are written.
    std::ostream* diagnostics = nullptr;
};

// The folder that holds the running executable; else Marrowfell in the
// configuration directory; else Marrowfell under the current directory.
std::filesystem::path choose_install_dir(const Result<std::filesystem::path>& executable,
                                         const std::optional<std::filesystem::path>& config_dir);

// The HTTP options of a build's settings: its extra authority, connect and stall
// limits, and its build ceiling as the body limit; no whole-exchange limit (the update
// check's is set apart, in update_check_options).
http::HttpOptions http_options_for(const BuildSettings& settings);

// The real context of this process: the settings it was built with (main passes
// this_build()), system clock, real processes, this user's folders. The only reader
// of the settings: every part below gets its values from here. Fails only when the
// runtime cannot be created.
Result<LauncherContext> context_for_this_process(const BuildSettings& settings);

}  // namespace marrowfell::app
