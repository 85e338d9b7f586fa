#include "shortcut/shortcut.hpp"

#include "marrowfell/build_settings.hpp"
#include "platform/paths.hpp"

#ifdef __APPLE__
#include "shortcut/macos_bundle.hpp"
#else
#include "shortcut/desktop_entry.hpp"
#endif

namespace marrowfell::shortcut {

#ifdef __APPLE__
Status create_shortcut(const std::filesystem::path& launcher) {
    return create_macos_bundle(platform::home_dir(), launcher, build::bundle_id);
}

bool shortcut_exists() {
    return macos_bundle_exists(platform::home_dir());
}
#else
Status create_shortcut(const std::filesystem::path& launcher) {
    const auto applications = platform::applications_dir();
    if (!applications) return fail("Failed to get home directory");
    return create_desktop_entry(*applications, launcher, build::bundle_id);
}

bool shortcut_exists() {
    const auto applications = platform::applications_dir();
    return applications && desktop_entry_exists(*applications, build::bundle_id);
}
#endif

}  // namespace marrowfell::shortcut
