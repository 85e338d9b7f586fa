#include "platform/executable_path.hpp"

#include <cstdint>
#include <string>
#include <system_error>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include "platform/os_error.hpp"

namespace marrowfell::platform {

#ifdef __APPLE__
Result<std::filesystem::path> current_executable_path() {
    std::uint32_t size = 0;
    ::_NSGetExecutablePath(nullptr, &size);  // asks for the size the path needs
    std::string buffer(size, '\0');
    if (::_NSGetExecutablePath(buffer.data(), &size) != 0) return fail("Executable path unknown");
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    // The loader gives the path the process was started by, which may pass through
    // symbolic links or contain "..": the canonical form names the file itself.
    std::error_code ec;
    auto canonical = std::filesystem::canonical(buffer, ec);
    if (ec) return std::unexpected(os_error(ec.value()));
    return canonical;
}
#else
Result<std::filesystem::path> current_executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(os_error(ec.value()));
    return path;
}
#endif

std::filesystem::path old_path_for(const std::filesystem::path& exe) {
    std::filesystem::path old = exe;
    old.replace_extension("old");
    // A launcher started as launcher.old would otherwise name itself as its own
    // backup, and the self-update would remove the file it runs from.
    if (old == exe) old += ".old";
    return old;
}

}  // namespace marrowfell::platform
