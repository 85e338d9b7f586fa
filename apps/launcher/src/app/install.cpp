#include "app/install.hpp"

#include <chrono>
#include <future>
#include <system_error>
#include <utility>

#include "platform/executable_path.hpp"
#include "platform/os_error.hpp"
#include "platform/staged_file.hpp"

namespace marrowfell::app {
namespace {

namespace fs = std::filesystem;

// Long enough for a client that handles SIGTERM to close its windows and exit.
constexpr std::chrono::milliseconds settle_time{500};

// A new launcher opens its window in a quarter of a second; one that has said nothing
// after this long is starting on a very busy machine, and is left to it.
constexpr std::chrono::seconds kNewWindowDeadline{10};

std::unexpected<Error> failure(std::string_view context, const Error& error) {
    return std::unexpected(with_context(context, error));
}

// The flush on a thread of its own; on the caller's, at once, when no thread can be had.
// `build` must outlive the future's get().
std::future<Status> flush_in_background(platform::StagedFile& build) {
    try {
        return std::async(std::launch::async, [&build] { return build.flush(); });
    } catch (const std::system_error&) {
        std::promise<Status> done;
        done.set_value(build.flush());
        return done.get_future();
    }
}

}  // namespace

Status install_launcher_update(platform::StagedFile build, const std::vector<std::string>& args,
                               platform::ProcessControl& process) {
    constexpr std::string_view context = "Failed to update launcher: ";
    const fs::path exe = build.target();

    // The path the shortcut runs holds a launcher at every instant: the running file
    // first gets its backup name as a second name, then the new file replaces the
    // first name in one rename. A crash anywhere leaves the old or the new launcher.
    const fs::path old = platform::old_path_for(exe);
    if (auto kept = platform::link_or_copy(exe, old); !kept) return failure(context, kept.error());
    if (auto committed = build.commit(); !committed) return failure(context, committed.error());

    if (auto started = process.spawn_and_await_window(exe, args, kNewWindowDeadline); !started) {
        // A new launcher that cannot start, or cannot open its window, must not stay
        // where the shortcut looks: the previous one takes its place again, in one
        // rename, and its error screen says why.
        std::error_code ignored;
        fs::rename(old, exe, ignored);
        return failure(context, started.error());
    }
    process.exit_process(0);
    return {};
}

Status install_client(platform::StagedFile build, platform::ProcessControl& process) {
    constexpr std::string_view context = "Failed to install client: ";
    // The whole new client is written before the running one is touched: a build that
    // could not be decoded or a disk that was full left the user's client running.
    process.stop_running_clients(build.target());
    // Its flush to disk, a good part of a second for a large client on a disk that
    // caches writes, runs during the pause instead of after it (bench/first_run.sh).
    std::future<Status> flushed = flush_in_background(build);
    process.wait_after_stop(settle_time);
    if (auto done = flushed.get(); !done) return failure(context, done.error());
    if (auto committed = build.commit(); !committed) return failure(context, committed.error());
    return {};
}

Status install_launcher_copy(const fs::path& exe, const fs::path& install_dir) {
    std::error_code ec;
    fs::create_directories(install_dir, ec);
    if (ec) return std::unexpected(platform::os_error(ec.value()));

    const fs::path target = install_dir / "launcher";
    // Compared by spelling only. Should both name one file through a symbolic link,
    // the copy still does no harm: it reads the file whole into a new one first.
    if (exe.lexically_normal() == target.lexically_normal()) return {};

    auto staged = platform::StagedFile::copy(exe, target, platform::kExecutableMode);
    if (!staged) return std::unexpected(staged.error());
    return staged->commit();
}

Status launch_client(const fs::path& install_dir, platform::ProcessControl& process) {
    const fs::path client = install_dir / "client";
    std::error_code ec;
    const fs::file_status status = fs::status(client, ec);
    if (ec || !fs::exists(status)) return fail("Client not found at: " + client.string());

    if (auto started = process.spawn(client, {}, install_dir); !started)
        return failure("Failed to launch client: ", started.error());
    process.sleep(settle_time);
    process.exit_process(0);
    return {};
}

bool shortcut_in_place(const fs::path& install_dir, bool shortcut_created,
                       const std::function<bool()>& shortcut_exists) {
    std::error_code ec;
    return fs::exists(install_dir / "launcher", ec) && shortcut_created && shortcut_exists();
}

}  // namespace marrowfell::app
