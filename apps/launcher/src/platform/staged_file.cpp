#include "platform/staged_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/system.hpp"
#include "platform/unique_fd.hpp"

namespace marrowfell::platform {
namespace {

// Each write() is given at most this much, so that no single call has to copy a
// whole client into the page cache, while the calls stay few; bench_write_pieces
// compares one write() of a client with pieces of this size.
constexpr std::size_t kMaxWrite = std::size_t{1} << 20;

Status write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, std::min(size, kMaxWrite));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// A file produced piece by piece (a build being decoded) is handed to the disk in
// steps of this size while production goes on, so the flush at the end finds little
// left to write: bench/first_run.sh shows what it buys.
constexpr std::uint64_t kWritebackStep = std::uint64_t{16} << 20;

Status copy_all(int from, const ByteSink& to) {
    // Few system calls for an executable of tens of MiB, little memory.
    std::vector<std::uint8_t> buffer(kMaxWrite);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        if (n == 0) return {};
        if (auto written = to({buffer.data(), static_cast<std::size_t>(n)}); !written)
            return written;
    }
}

constexpr std::string_view kTempSuffix = ".tmp-XXXXXX";

// ".<name>.tmp-XXXXXX" for mkostemp. The name part is shortened when needed so that
// the pattern stays within NAME_MAX: a target whose own name is near the limit must
// still be writable. The cut falls on a UTF-8 character boundary, since some file
// systems refuse names that are not valid UTF-8.
std::string temp_name_pattern(const std::string& name) {
    constexpr std::size_t kMaxPrefix = NAME_MAX - 1 - kTempSuffix.size();
    std::size_t keep = std::min(name.size(), kMaxPrefix);
    if (keep < name.size()) {
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    }
    std::string pattern = ".";
    pattern.append(name, 0, keep);
    pattern += kTempSuffix;
    return pattern;
}

// A staged file is locked (flock) by its writer from its creation until it is renamed
// into place or removed, and the lock goes with the writer's process: a sweep removes
// only staged files it can lock, which no living writer is using. Several launchers
// share the settings and menu folders, so a sweep there must never remove a file
// another one is about to rename.
constexpr int kCreateAttempts = 8;

// Locks a new staged file. False when a sweep removed it before the lock was taken.
// A file system without locks leaves the file unlocked (and sweeps there remove
// nothing, see remove_stale_staged_files).
bool lock_as_in_use(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK;
    struct stat info {};
    return ::fstat(fd, &info) == 0 && info.st_nlink > 0;
}

// Removes `path` when it is a leftover: a regular file that no writer holds locked.
void remove_if_unused(const std::filesystem::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
    // Still the file that was locked: its writer may have renamed it into place and
    // let go of it in the meantime, and only its writer ever renames it.
    struct stat opened {
    }, named{};
    if (::fstat(fd.get(), &opened) != 0 || ::lstat(path.c_str(), &named) != 0) return;
    if (!S_ISREG(named.st_mode) || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        return;
    ::unlink(path.c_str());
}

// mkostemp fills the X's from these letters and digits.
bool is_temp_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

StagedFile::StagedFile(std::filesystem::path temp, std::filesystem::path target, UniqueFd fd)
    : temp_(std::move(temp)), target_(std::move(target)), fd_(std::move(fd)) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : temp_(std::exchange(other.temp_, {})),
      target_(std::exchange(other.target_, {})),
      fd_(std::move(other.fd_)),
      flushed_(other.flushed_) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        if (!temp_.empty()) ::unlink(temp_.c_str());
        temp_ = std::exchange(other.temp_, {});
        target_ = std::exchange(other.target_, {});
        fd_ = std::move(other.fd_);
        flushed_ = other.flushed_;
    }
    return *this;
}

StagedFile::~StagedFile() {
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

Result<StagedFile> StagedFile::write(const std::filesystem::path& target,
                                     std::span<const std::uint8_t> bytes,
                                     std::filesystem::perms mode) {
    return write_from(target, mode, [&](const ByteSink& sink) { return sink(bytes); });
}

Result<StagedFile> StagedFile::write_from(const std::filesystem::path& target,
                                          std::filesystem::perms mode,
                                          const std::function<Status(const ByteSink&)>& produce) {
    Result<StagedWriter> writer = StagedWriter::create(target, mode);
    if (!writer) return std::unexpected(writer.error());
    if (Status produced = produce([&](auto bytes) { return writer->append(bytes); }); !produced)
        return std::unexpected(produced.error());
    return writer->finish();
}

Result<StagedFile> StagedFile::copy(const std::filesystem::path& source,
                                    const std::filesystem::path& target,
                                    std::filesystem::perms mode) {
    UniqueFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!from) return std::unexpected(os_error(errno));
    return write_from(target, mode,
                      [&](const ByteSink& sink) { return copy_all(from.get(), sink); });
}

Status StagedFile::flush() {
    if (flushed_ || temp_.empty()) return {};
    if (::fsync(fd_.get()) == 0) {
        flushed_ = true;
        return {};
    }
    // A failed flush is reported once and the data may be lost: the file is of no
    // use any more, and a later flush must not pass for a good one.
    const int error = errno;
    ::unlink(temp_.c_str());
    temp_.clear();
    fd_.reset();
    return std::unexpected(os_error(error));
}

Status StagedFile::commit() {
    if (temp_.empty()) return fail("staged file already committed or discarded");
    if (Status flushed = flush(); !flushed) return flushed;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return std::unexpected(os_error(errno));
    temp_.clear();
    // Closed only now: its lock kept sweeps away until the file had its place. An
    // error of close() cannot lose data flushed already.
    fd_.reset();
    flush_folder_of(target_);
    return {};
}

void flush_folder_of(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Advice to the disk, not a step that can undo the rename: the new name is in place
    // whatever happens here, and a caller told otherwise would act on a falsehood.
    if (fd) ::fsync(fd.get());
}

StagedWriter::StagedWriter(UniqueFd fd, std::filesystem::path temp, std::filesystem::path target,
                           std::filesystem::perms mode)
    : fd_(std::move(fd)), temp_(std::move(temp)), target_(std::move(target)), mode_(mode) {}

StagedWriter::StagedWriter(StagedWriter&& other) noexcept
    : fd_(std::move(other.fd_)),
      temp_(std::exchange(other.temp_, {})),
      target_(std::move(other.target_)),
      mode_(other.mode_),
      written_(other.written_),
      handed_to_disk_(other.handed_to_disk_) {}

StagedWriter& StagedWriter::operator=(StagedWriter&& other) noexcept {
    if (this != &other) {
        discard();
        fd_ = std::move(other.fd_);
        temp_ = std::exchange(other.temp_, {});
        target_ = std::move(other.target_);
        mode_ = other.mode_;
        written_ = other.written_;
        handed_to_disk_ = other.handed_to_disk_;
    }
    return *this;
}

StagedWriter::~StagedWriter() {
    discard();
}

void StagedWriter::discard() {
    fd_.reset();
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

Result<StagedWriter> StagedWriter::create(const std::filesystem::path& target,
                                          std::filesystem::perms mode) {
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    // The leading dot keeps a half-written file out of casual listings; the same
    // folder keeps the final rename on one file system, so it is atomic.
    const std::string pattern = (folder / temp_name_pattern(target.filename().string())).string();
    // A sweep by another launcher may take a new file for a leftover in the instant
    // before it is locked, and remove it: then another name is tried.
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        std::string temp = pattern;
        UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
        if (!fd) return std::unexpected(os_error(errno));
        if (lock_as_in_use(fd.get()))
            return StagedWriter(std::move(fd), std::filesystem::path(temp), target, mode);
        ::unlink(temp.c_str());
    }
    return fail("staged file removed by another launcher as soon as it was made");
}

Status StagedWriter::append(std::span<const std::uint8_t> bytes) {
    if (!fd_) return fail("staged file already finished");
    if (auto done = write_all(fd_.get(), bytes.data(), bytes.size()); !done) {
        discard();
        return done;
    }
    written_ += bytes.size();
    if (written_ - handed_to_disk_ >= kWritebackStep) {
        system::start_writeback(fd_.get(), handed_to_disk_, written_ - handed_to_disk_);
        handed_to_disk_ = written_;
    }
    return {};
}

Result<StagedFile> StagedWriter::finish() {
    if (!fd_) {
        discard();
        return fail("staged file already finished");
    }
    if (::fchmod(fd_.get(), static_cast<mode_t>(mode_)) != 0) {
        const int error = errno;
        discard();
        return std::unexpected(os_error(error));
    }
    if (written_ > handed_to_disk_)
        system::start_writeback(fd_.get(), handed_to_disk_, written_ - handed_to_disk_);
    return StagedFile(std::exchange(temp_, {}), target_, std::move(fd_));
}

Status link_or_copy(const std::filesystem::path& existing, const std::filesystem::path& name) {
    if (::unlink(name.c_str()) != 0 && errno != ENOENT) return std::unexpected(os_error(errno));
    if (::link(existing.c_str(), name.c_str()) == 0) return {};
    if (errno != EPERM && errno != ENOTSUP && errno != EXDEV && errno != EMLINK)
        return std::unexpected(os_error(errno));
    struct stat info {};
    if (::stat(existing.c_str(), &info) != 0) return std::unexpected(os_error(errno));
    auto copy =
        StagedFile::copy(existing, name, static_cast<std::filesystem::perms>(info.st_mode & 07777));
    if (!copy) return std::unexpected(copy.error());
    return copy->commit();
}

bool is_staged_name_for(std::string_view name, std::string_view target_name) {
    const std::string pattern = temp_name_pattern(std::string(target_name));
    const std::size_t fixed = pattern.size() - 6;  // the part before the X's
    if (name.size() != pattern.size() ||
        name.substr(0, fixed) != std::string_view(pattern).substr(0, fixed))
        return false;
    return std::all_of(name.begin() + fixed, name.end(), is_temp_letter);
}

std::optional<std::string_view> staged_target_of(std::string_view name) {
    if (name.size() < 1 + 1 + kTempSuffix.size() || name.front() != '.') return std::nullopt;
    const std::string_view target = name.substr(1, name.size() - 1 - kTempSuffix.size());
    if (!is_staged_name_for(name, target)) return std::nullopt;
    return target;
}

void remove_stale_staged_files(const std::filesystem::path& folder,
                               std::span<const std::string> target_names,
                               const std::function<bool(std::string_view)>& is_target) {
    std::error_code ec;
    std::filesystem::directory_iterator entries(folder, ec);
    for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
        const std::filesystem::path& path = entries->path();
        const std::string name = path.filename().string();
        bool stale = std::any_of(target_names.begin(), target_names.end(),
                                 [&](const std::string& t) { return is_staged_name_for(name, t); });
        if (!stale && is_target) {
            const std::optional<std::string_view> target = staged_target_of(name);
            stale = target && is_target(*target);
        }
        if (stale) remove_if_unused(path);
    }
}

Status write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return std::unexpected(os_error(errno));
    if (auto written =
            write_all(fd.get(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        !written)
        return written;
    if (fd.close() != 0) return std::unexpected(os_error(errno));
    return {};
}

}  // namespace marrowfell::platform
