// Files written whole before anyone can see them: a StagedFile is a new file under
// a temporary name beside its final place, moved there by one rename once it is
// complete. Move-only, one owner, one thread at a time (a build is staged on a
// download's thread and committed on the window thread). Also the plain
// create-or-truncate write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/byte_sink.hpp"
#include "common/error.hpp"
#include "platform/unique_fd.hpp"

namespace marrowfell::platform {

// rwxr-xr-x: what executables the launcher installs are given, whatever the mask.
inline constexpr std::filesystem::perms kExecutableMode =
    std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
    std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
    std::filesystem::perms::others_exec;

class StagedWriter;

class StagedFile {
public:
    // Writes `bytes` to a fresh hidden file in target's folder (named after the target,
    // shortened when needed to fit the name length limit), gives it `mode`
    // (exactly, whatever the file-creation mask) and flushes it to disk. The target
    // is not touched. Fails with the operating system's message, leaving nothing.
    static Result<StagedFile> write(const std::filesystem::path& target,
                                    std::span<const std::uint8_t> bytes,
                                    std::filesystem::perms mode);
    // The same with the bytes that `produce` hands, piece by piece, to the sink it is
    // given. A failure of `produce` (its own, or a write's passed on) leaves nothing.
    static Result<StagedFile> write_from(const std::filesystem::path& target,
                                         std::filesystem::perms mode,
                                         const std::function<Status(const ByteSink&)>& produce);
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

    // Flushes the file's data to disk, unless that was done already. A file is handed
    // over unflushed (its writeback started): the flush comes here, or in commit(), so
    // that it can overlap other waits (installation pauses before it commits a
    // client). Any thread, while no other uses the object.
    Status flush();

    // Flushes the file (flush()), renames it over the target (atomic on one file
    // system), then flushes the folder (flush_folder_of). On failure the temporary
    // file stays owned and is removed by the destructor.
    Status commit();

private:
    friend class StagedWriter;
    StagedFile(std::filesystem::path temp, std::filesystem::path target, UniqueFd fd);
    std::filesystem::path temp_;
    std::filesystem::path target_;
    // Open (and locked against sweeps, see remove_stale_staged_files) until the file is
    // renamed into place or removed.
    UniqueFd fd_;
    bool flushed_ = false;
};

// A staged file written piece by piece as its bytes arrive (a build while it
// downloads): append() each piece, then finish() gives it its mode, flushes it and
// hands over the StagedFile to commit. Dropped unfinished, or after a failure, the
// temporary file goes. Move-only, one owner, one thread at a time.
class StagedWriter {
public:
    static Result<StagedWriter> create(const std::filesystem::path& target,
                                       std::filesystem::perms mode);

    StagedWriter(StagedWriter&& other) noexcept;
    StagedWriter& operator=(StagedWriter&& other) noexcept;
    StagedWriter(const StagedWriter&) = delete;
    StagedWriter& operator=(const StagedWriter&) = delete;
    ~StagedWriter();

    Status append(std::span<const std::uint8_t> bytes);
    std::uint64_t size() const { return written_; }
    // Sets the mode and starts writing back what is not on its way to the disk yet;
    // the StagedFile flushes it (flush() or commit()). The writer is empty afterwards,
    // whatever the result.
    Result<StagedFile> finish();

private:
    StagedWriter(UniqueFd fd, std::filesystem::path temp, std::filesystem::path target,
                 std::filesystem::perms mode);
    void discard();

    UniqueFd fd_;
    std::filesystem::path temp_;
    std::filesystem::path target_;
    std::filesystem::perms mode_;
    std::uint64_t written_ = 0;
    std::uint64_t handed_to_disk_ = 0;
};

// Flushes the folder that holds `file` (fsync on the folder's descriptor), so that a
// rename or link done there survives a power loss on file systems that do not order
// it with the file's own data: without it the old file could come back, or the new
// name be lost, after the new file was installed. Best effort: a folder that cannot
// be opened or flushed is left as it is. bench_commit measures what it costs.
void flush_folder_of(const std::filesystem::path& file);

// Gives the file `existing` the second name `name`, replacing any file `name` held.
// Where the file system has no hard links, `name` becomes a staged copy instead.
// `existing` is never touched. Fails with the operating system's message.
Status link_or_copy(const std::filesystem::path& existing, const std::filesystem::path& name);

// Removes what StagedFile leaves behind when its process dies between staging and
// commit: the regular files of `folder` named exactly as the staged files of the
// targets `target_names` (file names in `folder`) are named, and nothing else, and of
// those only the ones no writer is using. A staged file is locked (flock) by its
// writer from its creation until it is renamed into place or removed, and the lock
// ends with the writer's process, so a sweep is safe while other launchers stage files
// in the same folder. On a file system without locks nothing is removed.
// Targets whose names are not known beforehand (they carry a digest) are named by
// `is_target`, asked of the target part of each staged name (see staged_target_of).
void remove_stale_staged_files(const std::filesystem::path& folder,
                               std::span<const std::string> target_names,
                               const std::function<bool(std::string_view)>& is_target = {});

// True when `name` is a staged file's name for the target file name `target_name`.
bool is_staged_name_for(std::string_view name, std::string_view target_name);

// The target file name a staged file's name was made for, when the stager did not
// have to shorten it (targets under 245 bytes); nothing for any other name.
std::optional<std::string_view> staged_target_of(std::string_view name);

// Creates `path` or truncates it, with the default mode for new files (read and
// write for all, reduced by the file-creation mask), and writes all of `bytes`.
Status write_new_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace marrowfell::platform
