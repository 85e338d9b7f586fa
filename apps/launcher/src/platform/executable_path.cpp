#include "platform/executable_path.hpp"

#include <cstdint>
#include <string>
#include <system_error>

#include "platform/system.hpp"

namespace marrowfell::platform {

Result<std::filesystem::path> current_executable_path() {
    return system::executable_path();
}

std::filesystem::path old_path_for(const std::filesystem::path& exe) {
    std::filesystem::path old = exe;
    old.replace_extension("old");
    // A launcher started as launcher.old would otherwise name itself as its own
    // backup, and the self-update would remove the file it runs from.
    if (old == exe) old += ".old";
    return old;
}

}  // namespace marrowfell::platform
