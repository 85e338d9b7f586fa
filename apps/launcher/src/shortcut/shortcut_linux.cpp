// The menu entry of a Linux desktop: a desktop entry and its icon in the applications
// folder (XDG_DATA_HOME/applications).
#include "platform/paths.hpp"
#include "shortcut/desktop_entry.hpp"
#include "shortcut/shortcut.hpp"

namespace marrowfell::shortcut {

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

}  // namespace marrowfell::shortcut
