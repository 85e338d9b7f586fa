/*
 * Keeps the received bytes of a build in an append-only file, with a small validator file beside
 * it, so that an interrupted transfer can continue. open() derives both paths from the target's
 * name and the digest and takes the size from the disk. append() and clear() then move size_ along
 * with the file, and replay() reads back that many bytes through the same descriptor. The name
 * test and the cleanup rebuild the prefix that open() used, so both must change together.
 */
#include "download/partial_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <utility>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/staged_file.hpp"

namespace marrowfell::download {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPartMark = ".part-";
constexpr std::string_view kValidatorSuffix = ".validator";
constexpr std::size_t kHexDigits = 64;
// A validator is a header value; anything longer is not one worth keeping.
constexpr std::size_t kMaxValidatorBytes = 1024;
// Replay piece: the kept bytes pass through hashing and decoding, which want
// large pieces, and the memory stays small.
constexpr std::size_t kReplayPiece = std::size_t{1} << 20;

// The target's name, cut on a UTF-8 boundary so the longest name (with the digest
// and the validator suffix) still fits the name length limit.
std::string name_part(std::string_view target_name) {
    // With Linux's NAME_MAX of 255 this leaves 255 - 1 - 6 - 64 - 10 = 174 bytes for the target's
    // name; the 1 is the leading dot.
    constexpr std::size_t kMax =
        NAME_MAX - 1 - kPartMark.size() - kHexDigits - kValidatorSuffix.size();
    std::size_t keep = std::min(target_name.size(), kMax);
    // The byte tested is the first one cut off. If it is a continuation byte, a character
    // straddles the cut: with a two-byte character at 173 and 174, keep drops from 174 to 173 and
    // the whole character goes.
    if (keep < target_name.size()) {
        while (keep > 0 && (static_cast<unsigned char>(target_name[keep]) & 0xC0) == 0x80) --keep;
    }
    return std::string(target_name.substr(0, keep));
}

std::string partial_name(std::string_view target_name, std::string_view sha256_hex) {
    return "." + name_part(target_name) + std::string(kPartMark) + std::string(sha256_hex);
}

// At most kMaxValidatorBytes of the file; empty when it cannot be read.
std::string read_small_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text(kMaxValidatorBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // gcount() is 0 when the file did not open, so a missing validator gives an empty string
    // instead of 1024 zero bytes.
    text.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return text;
}

// write() may take only part of the span, so the loop goes on with the rest: 10000 bytes of which
// 4096 were taken leave 5904. On an error, what was already written stays in the file.
Status write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(platform::os_error(errno));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

PartialDownload::PartialDownload(platform::UniqueFd fd, fs::path path, std::uint64_t size,
                                 std::string validator)
    : fd_(std::move(fd)), path_(std::move(path)), size_(size), validator_(std::move(validator)) {}

Result<PartialDownload> PartialDownload::open(const fs::path& target,
                                              const signing::Sha256Digest& sha256) {
    // A bare file name has an empty parent path, which stands for the current directory.
    const fs::path folder = target.parent_path().empty() ? "." : target.parent_path();
    fs::path path = folder / partial_name(target.filename().string(), signing::to_hex(sha256));
    // O_NOFOLLOW: a link planted under this name must not redirect the writes.
    platform::UniqueFd fd(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return std::unexpected(platform::os_error(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(platform::os_error(errno));
    // The length is used as the resume point, which only a regular file can give; a FIFO or device
    // under this name is turned away here.
    if (!S_ISREG(info.st_mode)) return fail("partial download is not a regular file");
    PartialDownload partial(std::move(fd), std::move(path),
                            static_cast<std::uint64_t>(info.st_size), {});
    // With no bytes kept there is nothing for a validator to vouch for, so one left on disk is not
    // loaded.
    if (partial.size_ > 0) partial.validator_ = read_small_file(partial.validator_path());
    return partial;
}

fs::path PartialDownload::validator_path() const {
    fs::path path = path_;
    path += kValidatorSuffix;
    return path;
}

// size_ grows only once the whole span is written. After a failure the file may hold more than
// size_ says, which is why PipelineThread::keep removes the partial download then.
Status PartialDownload::append(std::span<const std::uint8_t> bytes) {
    if (Status written = write_all(fd_.get(), bytes); !written) return written;
    size_ += bytes.size();
    return {};
}

Status PartialDownload::set_validator(std::string_view validator) {
    // An unchanged validator, as when a resumed response repeats it, costs no disk write.
    if (validator == validator_) return {};
    validator_ = std::string(validator.substr(0, std::min(validator.size(), kMaxValidatorBytes)));
    if (validator_.empty()) {
        ::unlink(validator_path().c_str());
        return {};
    }
    auto staged = platform::StagedFile::write(
        validator_path(),
        {reinterpret_cast<const std::uint8_t*>(validator_.data()), validator_.size()},
        fs::perms::owner_read | fs::perms::owner_write);
    if (!staged) return std::unexpected(staged.error());
    return staged->commit();
}

Status PartialDownload::clear() {
    // The descriptor is in append mode, so the next write lands at offset 0 without a seek. The
    // bytes go before the validator: if this is interrupted in between, open() finds an empty file
    // and ignores the validator.
    if (::ftruncate(fd_.get(), 0) != 0) return std::unexpected(platform::os_error(errno));
    size_ = 0;
    return set_validator({});
}

// pread() leaves the file offset alone and starts from 0 on each call, so this can be repeated.
// For 2.5 MiB kept, full reads give the sink 1 MiB, 1 MiB and 0.5 MiB; with nothing kept the sink
// is not called.
Status PartialDownload::replay(const ByteSink& sink) const {
    std::vector<std::uint8_t> piece(std::min<std::uint64_t>(size_, kReplayPiece));
    std::uint64_t offset = 0;
    while (offset < size_) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size_ - offset));
        const ssize_t n = ::pread(fd_.get(), piece.data(), want, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(platform::os_error(errno));
        // The file is shorter than size_. Without this check offset would stop advancing and the
        // loop would not end.
        if (n == 0) return fail("partial download ended early");
        if (Status taken = sink({piece.data(), static_cast<std::size_t>(n)}); !taken) return taken;
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

// Closes the descriptor, so the object cannot be used for storing afterwards. The validator goes
// first: bytes left without one can still be resumed, with the SHA-256 deciding.
void PartialDownload::remove() {
    fd_.reset();
    ::unlink(validator_path().c_str());
    ::unlink(path_.c_str());
    size_ = 0;
    validator_.clear();
}

bool is_partial_name_for(std::string_view name, std::string_view target_name,
                         std::string_view* sha256_hex) {
    const std::string prefix = "." + name_part(target_name) + std::string(kPartMark);
    if (!name.starts_with(prefix)) return false;
    std::string_view rest = name.substr(prefix.size());
    if (rest.ends_with(kValidatorSuffix)) rest.remove_suffix(kValidatorSuffix.size());
    // What remains must be a digest, so a user's file that merely shares the prefix does not
    // match.
    if (!signing::sha256_from_hex(rest)) return false;
    // A view into the caller's name, valid only as long as that text is; it is left untouched when
    // the result is false.
    if (sha256_hex != nullptr) *sha256_hex = rest;
    return true;
}

void remove_partial_downloads(const fs::path& folder, std::span<const std::string> target_names,
                              std::span<const std::string> keep) {
    std::error_code ec;
    // A folder that cannot be opened sets ec and the loop does not run; an error while advancing
    // ends it quietly.
    fs::directory_iterator entries(folder, ec);
    for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
        const std::string name = entries->path().filename().string();
        for (const std::string& target : target_names) {
            std::string_view digest;
            if (!is_partial_name_for(name, target, &digest)) continue;
            const bool kept = std::find(keep.begin(), keep.end(), digest) != keep.end();
            std::error_code type_error;
            // Only regular files: anything else of that name is not something we made.
            if (!kept && entries->symlink_status(type_error).type() == fs::file_type::regular)
                ::unlink(entries->path().c_str());
            // The name has been dealt with under this target, whether kept or removed, so the
            // other targets need not be tried.
            break;
        }
    }
}

}  // namespace marrowfell::download
