/*
 * Opens the folder itself and tries a non-blocking exclusive flock on that descriptor, which the
 * returned object then owns.
 */
#include "platform/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace marrowfell::platform {

Result<std::optional<FolderLock>> FolderLock::try_lock(const std::filesystem::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(os_error(errno));
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        // Held elsewhere is a successful result with an empty optional, not an error.
        if (errno == EWOULDBLOCK) return std::optional<FolderLock>();
        if (errno != EINTR) return std::unexpected(os_error(errno));
    }
    return std::optional<FolderLock>(FolderLock(std::move(fd)));
}

}  // namespace marrowfell::platform
