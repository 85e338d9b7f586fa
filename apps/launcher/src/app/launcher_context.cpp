#include "app/launcher_context.hpp"

#include <iostream>

#include "marrowfell/build_settings.hpp"
#include "platform/executable_path.hpp"
#include "platform/paths.hpp"
#include "platform/url_opener.hpp"
#include "shortcut/shortcut.hpp"

namespace marrowfell::app {

std::filesystem::path choose_install_dir(const Result<std::filesystem::path>& executable,
                                         const std::optional<std::filesystem::path>& config_dir) {
    if (executable && executable->has_parent_path()) return executable->parent_path();
    if (config_dir) return *config_dir / "Marrowfell";
    return std::filesystem::path(".") / "Marrowfell";
}

Result<LauncherContext> context_for_this_process() {
    auto runtime = runtime::Runtime::create();
    if (!runtime) return std::unexpected(runtime.error());

    LauncherContext context;
    context.runtime = std::move(*runtime);
    context.clock = std::make_shared<SystemClock>();
    context.process = std::make_shared<platform::SystemProcessControl>();
    context.http_options = http::HttpOptions::from_build_settings();
    context.update_check_options = context.http_options;
    context.update_check_options.total_timeout = std::chrono::seconds(build::check_timeout_s);
    context.cdn_url = std::string(build::cdn_url);
    context.platform_key = std::string(build::platform_key);
    context.own_version = std::string(build::version);
    context.eula_url = std::string(build::eula_url);
    context.max_build_bytes = build::max_build_bytes;
    context.release_key = signing::ReleaseKey::from_setting(build::release_public_key);
    context.config_dir = platform::config_dir();
    context.install_dir =
        choose_install_dir(platform::current_executable_path(), context.config_dir);
    context.executable_path = [] { return platform::current_executable_path(); };
    context.create_shortcut = [](const std::filesystem::path& launcher) {
        return shortcut::create_shortcut(launcher);
    };
    context.shortcut_exists = [] { return shortcut::shortcut_exists(); };
    context.open_url = [](std::string_view url) { platform::open_url(url); };
    context.diagnostics = &std::cerr;
    return context;
}

}  // namespace marrowfell::app
