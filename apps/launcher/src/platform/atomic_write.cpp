#include "platform/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <string_view>

#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

namespace marrowfell::platform {
namespace {

// Removes the temporary file unless the rename took it over.
class TempFileGuard {
public:
    explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
    ~TempFileGuard() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    void release() { path_.clear(); }

private:
    std::string path_;
};

Status write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// ".<name>.tmp-XXXXXX" for mkostemp. The name part is shortened when needed so that
// the pattern stays within NAME_MAX: a target whose own name is near the limit must
// still be writable. The cut falls on a UTF-8 character boundary, since some file
// systems refuse names that are not valid UTF-8.
std::string temp_name_pattern(const std::string& name) {
    constexpr std::string_view kSuffix = ".tmp-XXXXXX";
    constexpr std::size_t kMaxPrefix = NAME_MAX - 1 - kSuffix.size();
    std::size_t keep = std::min(name.size(), kMaxPrefix);
    if (keep < name.size()) {
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    }
    std::string pattern = ".";
    pattern.append(name, 0, keep);
    pattern += kSuffix;
    return pattern;
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& target,
                             std::span<const std::uint8_t> bytes, std::filesystem::perms mode) {
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    // The leading dot keeps a half-written file out of casual listings; the same
    // folder keeps the final rename on one file system, so it is atomic.
    std::string temp = (folder / temp_name_pattern(target.filename().string())).string();
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) return std::unexpected(os_error(errno));
    TempFileGuard guard(temp);

    if (auto written = write_all(fd.get(), bytes.data(), bytes.size()); !written) return written;
    if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return std::unexpected(os_error(errno));
    if (::fsync(fd.get()) != 0) return std::unexpected(os_error(errno));
    if (fd.close() != 0) return std::unexpected(os_error(errno));
    if (::rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(os_error(errno));
    guard.release();
    return {};
}

Status write_file_atomically(const std::filesystem::path& target, std::string_view text,
                             std::filesystem::perms mode) {
    return write_file_atomically(
        target, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, mode);
}

}  // namespace marrowfell::platform
