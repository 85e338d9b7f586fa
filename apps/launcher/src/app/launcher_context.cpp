/*
 * Gathers what the launcher needs from its build settings and from the running process into one
 * LauncherContext. The work runs straight down: the runtime is created first, as its failure is
 * the one that ends the build, then plain values are copied from the settings, then folders are
 * looked up and the platform operations are wrapped as callbacks.
 */
#include "app/launcher_context.hpp"

#include <iostream>

#include "platform/executable_path.hpp"
#include "platform/paths.hpp"
#include "platform/url_opener.hpp"
#include "shortcut/shortcut.hpp"

namespace marrowfell::app {

std::filesystem::path choose_install_dir(const Result<std::filesystem::path>& executable,
                                         const std::optional<std::filesystem::path>& config_dir) {
    // A bare file name such as "launcher" has no parent, and using it would give an empty folder,
    // so it falls through like a failed lookup; "/opt/game/launcher" gives "/opt/game".
    if (executable && executable->has_parent_path()) return executable->parent_path();
    if (config_dir) return *config_dir / "Marrowfell";
    return std::filesystem::path(".") / "Marrowfell";
}

http::HttpOptions http_options_for(const BuildSettings& settings) {
    http::HttpOptions options;
    options.extra_ca_bundle = std::string(settings.extra_ca_bundle);
    options.connect_timeout = std::chrono::seconds(settings.connect_timeout_s);
    options.stall_timeout = std::chrono::seconds(settings.stall_timeout_s);
    // A large build on a slow line may take hours, so a total limit here would cut off a transfer
    // that is still moving.
    options.total_timeout = std::chrono::seconds(0);
    options.max_body_bytes = settings.max_build_bytes;
    return options;
}

Result<LauncherContext> context_for_this_process(const BuildSettings& settings) {
    auto runtime = runtime::Runtime::create();
    if (!runtime) return std::unexpected(runtime.error());

    LauncherContext context;
    context.runtime = std::move(*runtime);
    context.clock = std::make_shared<SystemClock>();
    context.process = std::make_shared<platform::SystemProcessControl>();
    context.http_options = http_options_for(settings);
    // The total limit is set after this copy: set earlier it would be overwritten, and set on
    // http_options it would bound the build transfers too.
    context.update_check_options = context.http_options;
    context.update_check_options.total_timeout = std::chrono::seconds(settings.check_timeout_s);
    context.cdn_url = std::string(settings.cdn_url);
    context.platform_key = std::string(settings.platform_key);
    context.own_version = std::string(settings.version);
    context.eula_url = std::string(settings.eula_url);
    context.max_build_bytes = settings.max_build_bytes;
    context.transfer_retry.retries = settings.transfer_retries;
    context.release_key = signing::ReleaseKey::from_setting(settings.release_public_key);
    // Must be set before install_dir, which falls back on it.
    context.config_dir = platform::config_dir();
    context.install_dir =
        choose_install_dir(platform::current_executable_path(), context.config_dir);
    context.executable_path = [] { return platform::current_executable_path(); };
    // The callback keeps its own copy of the bundle id, because it outlives this call and the
    // settings are only borrowed.
    context.create_shortcut =
        [bundle_id = std::string(settings.bundle_id)](const std::filesystem::path& launcher) {
            return shortcut::create_shortcut(launcher, bundle_id);
        };
    context.remove_shortcut_leftovers = [bundle_id = std::string(settings.bundle_id)] {
        shortcut::remove_stale_shortcut_files(bundle_id);
    };
    context.shortcut_exists = [bundle_id = std::string(settings.bundle_id)] {
        return shortcut::shortcut_exists(bundle_id);
    };
    context.open_url = [](std::string_view url) { platform::open_url(url); };
    context.diagnostics = &std::cerr;
    return context;
}

}  // namespace marrowfell::app
