#include "app/install.hpp"

#include <chrono>
#include <system_error>
#include <utility>

#include "app/decompress.hpp"
#include "platform/executable_path.hpp"
#include "platform/os_error.hpp"
#include "platform/staged_file.hpp"

namespace marrowfell::app {
namespace {

namespace fs = std::filesystem;

constexpr fs::perms executable_mode = fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec;

// Long enough for a client that handles SIGTERM to close its windows and exit.
constexpr std::chrono::milliseconds settle_time{500};

std::unexpected<Error> failure(std::string_view context, const Error& error) {
    return std::unexpected(with_context(context, error));
}

std::unexpected<Error> failure(std::string_view context, const std::error_code& ec) {
    return failure(context, platform::os_error(ec.value()));
}

// Takes the payload by value so that it is freed as soon as it is decoded: the
// build and its payload are each hundreds of MiB, and the writes need only the build.
Result<ByteBuffer> decode(ByteBuffer payload) {
    return decompress_zstd(payload.bytes());
}

}  // namespace

Status install_launcher_update(ByteBuffer payload, const fs::path& exe,
                               const std::vector<std::string>& args,
                               platform::ProcessControl& process) {
    constexpr std::string_view context = "Failed to update launcher: ";
    auto decoded = decode(std::move(payload));
    if (!decoded) return failure(context, decoded.error());

    auto staged = platform::StagedFile::write(exe, decoded->bytes(), executable_mode);
    if (!staged) return failure(context, staged.error());
    decoded = ByteBuffer();

    const fs::path old = platform::old_path_for(exe);
    std::error_code ec;
    fs::remove(old, ec);  // usually absent; a leftover that cannot go makes the rename fail
    fs::rename(exe, old, ec);
    if (ec) return failure(context, ec);
    if (auto committed = staged->commit(); !committed) {
        // Put the running launcher back so that the shortcut still finds one.
        std::error_code ignored;
        fs::rename(old, exe, ignored);
        return failure(context, committed.error());
    }

    if (auto started = process.spawn(exe, args, std::nullopt); !started)
        return failure(context, started.error());
    process.exit_process(0);
    return {};
}

Status install_client(ByteBuffer payload, const fs::path& install_dir,
                      platform::ProcessControl& process) {
    constexpr std::string_view context = "Failed to install client: ";
    auto decoded = decode(std::move(payload));
    if (!decoded) return failure(context, decoded.error());

    const fs::path target = install_dir / "client";
    process.stop_running_clients(target);
    // The new client is written and flushed under a temporary name while the stopped
    // one exits, and takes the place of the old only once the pause is over: a
    // client build is hundreds of MiB, and writing it after the pause would make the
    // user wait for both.
    auto staged = platform::StagedFile::write(target, decoded->bytes(), executable_mode);
    decoded = ByteBuffer();
    if (!staged) return failure(context, staged.error());
    process.wait_after_stop(settle_time);
    if (auto committed = staged->commit(); !committed) return failure(context, committed.error());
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

    auto staged = platform::StagedFile::copy(exe, target, executable_mode);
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
