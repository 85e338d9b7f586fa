/*
 * Checks write_file_atomically against a real file system, each test in a temporary folder of its
 * own. The tests look at the returned status, at the bytes and mode on disk, and at the folder's
 * full listing, which would show a temporary file left behind. Successful writes are tried with
 * different modes, sizes and name lengths; failing ones must report the expected errno text and
 * leave what was there before. Two tests change process-wide state, the umask and the file size
 * limit, and put it back.
 */
#include "platform/atomic_write.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>

#include "platform/os_error.hpp"
#include "support/temp_dir.hpp"

namespace marrowfell::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    // Drops the file type bits and keeps the permissions with setuid, setgid and sticky, so a
    // regular 0755 file compares equal to 0755.
    return info.st_mode & 07777;
}

void expect_os_failure(const Status& status, int errno_value) {
    // A fatal assertion returns from this helper only, which keeps error() from being read on a
    // success; the calling test goes on.
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message, os_message(errno_value));
}

// Applies a process umask for the scope of a test.
class ScopedUmask {
public:
    // umask can only be read by setting it, so the one call both applies the mask and yields the
    // old one.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

TEST(WriteFileAtomically, CreatesAndReplacesWithTheGivenModeWhateverTheUmask) {
    const TempDir dir;
    // Under this mask a plain create with 0755 would end up as 0700, so the mode checks fail if
    // the umask gets through.
    const ScopedUmask umask(077);
    const fs::path target = dir / "client";

    ASSERT_TRUE(write_file_atomically(target, "first", fs::perms(0755)));
    EXPECT_EQ(read_file(target), "first");
    EXPECT_EQ(mode_of(target), 0755u);

    // Replacing a 0755 file with 0644 shows that the mode comes from the call, not from the old
    // file; the empty contents must also replace "first".
    ASSERT_TRUE(write_file_atomically(target, "", fs::perms(0644)));
    EXPECT_EQ(read_file(target), "");
    EXPECT_EQ(mode_of(target), 0644u);

    const std::string big(3 << 20, 'x');
    ASSERT_TRUE(write_file_atomically(target, big, fs::perms(0600)));
    EXPECT_EQ(read_file(target), big);
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"client"});
}

TEST(WriteFileAtomically, NamesUpToTheLengthLimitAreWritable) {
    const TempDir dir;
    std::string accented;
    while (accented.size() + 2 <= NAME_MAX) accented += "\xc3\xa9";  // é, two bytes
    // With a NAME_MAX of 255 the loop stops at 254 bytes, 127 letters, and this single byte fills
    // the name exactly.
    accented += 'a';
    for (const std::string& name : {std::string(NAME_MAX, 'n'), accented}) {
        ASSERT_EQ(name.size(), static_cast<std::size_t>(NAME_MAX));
        const auto written = write_file_atomically(dir / name, "data", fs::perms(0644));
        ASSERT_TRUE(written) << written.error().message;
        EXPECT_EQ(read_file(dir / name), "data");
    }
    EXPECT_EQ(entries(dir.path()).size(), 2u);
}

TEST(WriteFileAtomically, FolderAtTheTargetStaysAndNoTemporaryFileIsLeft) {
    const TempDir dir;
    write_file(dir / "settings.json" / "keep", "kept");
    expect_os_failure(write_file_atomically(dir / "settings.json", "new", fs::perms(0644)), EISDIR);
    EXPECT_EQ(read_file(dir / "settings.json" / "keep"), "kept");
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"settings.json"});
}

TEST(WriteFileAtomically, NameOverTheLimitFailsWithoutLeftovers) {
    const TempDir dir;
    write_file(dir / "other", "old");
    expect_os_failure(
        write_file_atomically(dir / std::string(NAME_MAX + 1, 'n'), "new", fs::perms(0644)),
        ENAMETOOLONG);
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"other"});
}

TEST(WriteFileAtomically, MissingFolderIsReported) {
    const TempDir dir;
    expect_os_failure(write_file_atomically(dir / "absent" / "file", "new", fs::perms(0644)),
                      ENOENT);
    EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(WriteFileAtomically, FailedWriteLeavesTheOldFileWhole) {
    const TempDir dir;
    const fs::path target = dir / "launcher";
    write_file(target, "old contents");

    // A file size limit makes the write itself fail part way (EFBIG) rather than
    // end the process with SIGXFSZ, which is ignored for the duration.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit drops; the hard one stays, so the process may raise the limit again
    // without privileges.
    small.rlim_cur = 16;
    auto* const old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // 4096 bytes against a limit of 16 cannot fit. The status is kept and checked after the limit
    // is restored, so that the test's own output is not cut off by it.
    const Status status = write_file_atomically(target, std::string(4096, 'n'), fs::perms(0644));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    expect_os_failure(status, EFBIG);
    EXPECT_EQ(read_file(target), "old contents");
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"launcher"});
}

}  // namespace
}  // namespace marrowfell::platform
