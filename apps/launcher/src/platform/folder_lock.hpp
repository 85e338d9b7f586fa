// One launcher at a time per installation folder: an exclusive advisory lock
// (flock) on the folder's own descriptor, so no lock file is ever created and the
// lock goes with the process however it ends. The descriptor is close-on-exec, so
// neither the client nor a new launcher started by the holder inherits the lock.
// Move-only; the owner releases it by destroying it. Any thread, one owner.
#pragma once

#include <filesystem>
#include <optional>

#include "common/error.hpp"
#include "platform/unique_fd.hpp"

namespace marrowfell::platform {

class FolderLock {
public:
    // Takes the lock without waiting: nothing when another process holds it, an
    // error when the folder cannot be opened or locked at all.
    static Result<std::optional<FolderLock>> try_lock(const std::filesystem::path& folder);

private:
    explicit FolderLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace marrowfell::platform
