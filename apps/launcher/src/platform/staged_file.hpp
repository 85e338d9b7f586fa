// Files written whole before anyone can see them: a StagedFile is a new file under
// a temporary name beside its final place, moved there by one rename once it is
// complete. Move-only, one owner; used by the thread that made it (the window
// thread in the launcher). Also the plain create-or-truncate write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "common/error.hpp"

namespace marrowfell::platform {

class StagedFile {
public:
    // Writes `bytes` to a fresh hidden file in target's folder (named after the target,
    // shortened when needed to fit the name length limit), gives it `mode`
    // (exactly, whatever the file-creation mask) and flushes it to disk. The target
    // is not touched. Fails with the operating system's message, leaving nothing.
    static Result<StagedFile> write(const std::filesystem::path& target,
                                    std::span<const std::uint8_t> bytes,
                                    std::filesystem::perms mode);
    // The same with the contents of `source`.
    static Result<StagedFile> copy(const std::filesystem::path& source,
                                   const std::filesystem::path& target,
                                   std::filesystem::perms mode);

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    // Removes the temporary file unless commit() moved it into place.
    ~StagedFile();

    const std::filesystem::path& temp_path() const { return temp_; }
    const std::filesystem::path& target() const { return target_; }

    // Renames the temporary file over the target (atomic on one file system). On
    // failure the temporary file stays owned and is removed by the destructor.
    Status commit();

private:
    StagedFile(std::filesystem::path temp, std::filesystem::path target);
    std::filesystem::path temp_;
    std::filesystem::path target_;
};

// Creates `path` or truncates it, with the default mode for new files (read and
// write for all, reduced by the file-creation mask), and writes all of `bytes`.
Status write_new_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace marrowfell::platform
