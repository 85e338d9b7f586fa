/*
 * Finds the per-user directories in two layers: functions that join a given home with fixed folder
 * names, and functions that look up the home first and pass it to the system layer. A home that
 * cannot be found travels up as an empty optional.
 */
#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/system.hpp"

namespace marrowfell::platform {
namespace {

// Entries with long home paths or many fields can exceed the size sysconf suggests;
// the buffer doubles on ERANGE up to this bound, far above any real entry.
constexpr std::size_t kMaxPasswdBuffer = std::size_t{1} << 20;

// A string_view must not be built from null, so an unset variable becomes an empty view and
// callers cannot tell the two apart. The view points into the environment and is good only while
// that variable stays unchanged.
std::string_view env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string_view{} : std::string_view{value};
}

std::optional<std::filesystem::path> home_from_user_database() {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no suggestion; the search then starts at 1024 bytes.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // From 1024 bytes, ten doublings reach the bound of 1 MiB. An ERANGE at that size no
        // longer retries and ends in the failure return below.
        if (rc == ERANGE && buffer.size() < kMaxPasswdBuffer) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc == EINTR) continue;
        // A user id without an entry gives rc 0 and a null `found`, so both have to be checked.
        if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
            return std::nullopt;
        }
        // pw_dir points into `buffer`, so the path takes its own copy before the buffer is freed.
        return std::filesystem::path(found->pw_dir);
    }
}

bool is_absolute(std::string_view value) {
    return !value.empty() && std::filesystem::path(value).is_absolute();
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
    const std::string_view home = env_or_empty("HOME");
    // Any non-empty HOME is taken as it stands, even a relative one; the absolute path test
    // applies only to the XDG values.
    if (!home.empty()) return std::filesystem::path(home);
    return home_from_user_database();
}

std::filesystem::path macos_config_dir(const std::filesystem::path& home) {
    return home / "Library" / "Application Support";
}

std::filesystem::path linux_config_dir(const std::filesystem::path& home,
                                       std::string_view xdg_config_home) {
    // With home /home/u, "/data/cfg" is returned unchanged, while "cfg" or an empty value gives
    // /home/u/.config.
    if (is_absolute(xdg_config_home)) return std::filesystem::path(xdg_config_home);
    return home / ".config";
}

std::filesystem::path macos_applications_dir(const std::filesystem::path& home) {
    return home / "Applications";
}

std::filesystem::path linux_applications_dir(const std::filesystem::path& home,
                                             std::string_view xdg_data_home) {
    // Only the XDG form gets "applications" added directly, since its value stands in for the
    // whole home/.local/share part.
    if (is_absolute(xdg_data_home)) return std::filesystem::path(xdg_data_home) / "applications";
    return home / ".local" / "share" / "applications";
}

std::optional<std::filesystem::path> config_dir() {
    const std::optional<std::filesystem::path> home = home_dir();
    if (!home) return std::nullopt;
    return system::config_dir(*home);
}

std::optional<std::filesystem::path> applications_dir() {
    const std::optional<std::filesystem::path> home = home_dir();
    if (!home) return std::nullopt;
    return system::applications_dir(*home);
}

}  // namespace marrowfell::platform
