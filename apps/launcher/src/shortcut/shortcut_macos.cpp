// The shortcut on macOS: an application bundle in ~/Applications. Not compiled on the
// Linux machines this project is built on (the bundle's own code, macos_bundle.cpp, is
// built and tested everywhere); kept in the build for macOS only. Missing: the sweep of
// a killed launcher's leftovers, whose files lie in the bundle's folders.
#include "platform/paths.hpp"
#include "shortcut/macos_bundle.hpp"
#include "shortcut/shortcut.hpp"

namespace marrowfell::shortcut {

Status create_shortcut(const std::filesystem::path& launcher, std::string_view bundle_id) {
    return create_macos_bundle(platform::home_dir(), launcher, bundle_id);
}

// The bundle's path is Marrowfell.app whatever the identifier.
bool shortcut_exists(std::string_view /*bundle_id*/) {
    return macos_bundle_exists(platform::home_dir());
}

// Not built yet for the bundle, whose files lie in folders of their own.
void remove_stale_shortcut_files(std::string_view /*bundle_id*/) {}

}  // namespace marrowfell::shortcut
