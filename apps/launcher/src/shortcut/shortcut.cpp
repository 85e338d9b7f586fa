#include "shortcut/shortcut.hpp"

#include "platform/paths.hpp"

#ifdef __APPLE__
#include "shortcut/macos_bundle.hpp"
#else
#include "shortcut/desktop_entry.hpp"
#endif

namespace marrowfell::shortcut {

#ifdef __APPLE__
Status create_shortcut(const std::filesystem::path& launcher, std::string_view bundle_id) {
    return create_macos_bundle(platform::home_dir(), launcher, bundle_id);
}

// The bundle's path is Marrowfell.app whatever the identifier.
bool shortcut_exists(std::string_view /*bundle_id*/) {
    return macos_bundle_exists(platform::home_dir());
}

// Not built yet for the bundle, whose files lie in folders of their own.
void remove_stale_shortcut_files(std::string_view /*bundle_id*/) {}
#else
Status create_shortcut(const std::filesystem::path& launcher, std::string_view bundle_id) {
    const auto applications = platform::applications_dir();
    if (!applications) return fail("Failed to get home directory");
    return create_desktop_entry(*applications, launcher, bundle_id);
}

bool shortcut_exists(std::string_view bundle_id) {
    const auto applications = platform::applications_dir();
    return applications && desktop_entry_exists(*applications, bundle_id);
}

void remove_stale_shortcut_files(std::string_view bundle_id) {
    if (const auto applications = platform::applications_dir())
        remove_stale_desktop_entry_files(*applications, bundle_id);
}
#endif

}  // namespace marrowfell::shortcut
