#include "platform/staged_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "support/forked.hpp"
#include "support/programs.hpp"
#include "support/temp_dir.hpp"

namespace marrowfell::platform {
namespace {

namespace fs = std::filesystem;
using testing::listing;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(StagedName, MatchesOnlyWhatTheStagerMakesForThatTarget) {
    const struct {
        const char* name;
        const char* target;
        bool staged;
    } cases[] = {
        {".client.tmp-a1B2c3", "client", true},
        {".launcher.tmp-ZZZZZZ", "launcher", true},
        {".client.tmp-a1B2c3", "launcher", false},
        {".client.tmp-a1B2c", "client", false},    // too short
        {".client.tmp-a1B2c34", "client", false},  // too long
        {".client.tmp-a1B2c!", "client", false},   // not a letter mkostemp uses
        {"client.tmp-a1B2c3", "client", false},    // not hidden
        {".client.tmp-a1B2c3", "client.bin", false},
        {".clientX.tmp-a1B2c3", "client", false},
        {".launcher.old.tmp-q9q9q9", "launcher.old", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_staged_name_for(c.name, c.target), c.staged) << c.name << " for " << c.target;
    }
    // Real staged names, one of them cut to fit the length limit.
    TempDir folder;
    for (const std::string& target : {std::string("client"), std::string(250, 'n')}) {
        auto staged = StagedFile::write(folder / target, {}, fs::perms(0644));
        ASSERT_TRUE(staged);
        EXPECT_TRUE(is_staged_name_for(staged->temp_path().filename().string(), target));
    }
}

TEST(StagedName, TellsTheTargetItWasMadeFor) {
    const struct {
        const char* name;
        std::optional<std::string_view> target;
    } cases[] = {
        {".client.tmp-a1B2c3", "client"},
        {"..client.part-00ff.validator.tmp-Zz9Zz9", ".client.part-00ff.validator"},
        {".x.tmp-abcdef", "x"},
        {"..tmp-abcdef", std::nullopt},        // no target
        {".client.tmp-a1B2c", std::nullopt},   // too short
        {".client.tmp-a1B2c!", std::nullopt},  // not a letter mkostemp uses
        {".client.tmq-a1B2c3", std::nullopt},
        {"client.tmp-a1B2c3", std::nullopt},  // not hidden
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(staged_target_of(c.name), c.target) << c.name;
}

TEST(StaleStagedFiles, OnlyTheStagersLeftoversForTheNamedTargetsGo) {
    TempDir folder;
    const std::vector<std::string> kept{"client", ".client.tmp-short", ".other.tmp-abcdef",
                                        "notes.txt", ".launcher.tmp-abc123.bak"};
    for (const auto& name : kept) write_file(folder / name, "keep");
    write_file(folder / ".client.tmp-Ab12Cd", "half a client");
    write_file(folder / ".launcher.tmp-xyzXYZ", "half a launcher");
    fs::create_directories(folder / ".client.tmp-folder");  // not a file we made

    const std::vector<std::string> targets{"client", "launcher"};
    remove_stale_staged_files(folder.path(), targets);

    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert(".client.tmp-folder");
    EXPECT_EQ(listing(folder.path()), expected);

    // A real leftover: the staging process dies before it commits or cleans up.
    testing::run_forked([&]() -> std::string {
        auto staged = StagedFile::write(folder / "client", {}, fs::perms(0755));
        ::_exit(staged ? 0 : 1);
    });
    EXPECT_EQ(listing(folder.path()).size(), expected.size() + 1);
    remove_stale_staged_files(folder.path(), targets);
    EXPECT_EQ(listing(folder.path()), expected);
}

// The settings and menu folders are shared by every launcher of the user: a sweep
// leaves alone the staged files a living writer holds, in this process or another,
// and removes one as soon as its writer is gone. A link of a staged name is not
// followed.
TEST(StaleStagedFiles, FilesALivingWriterHoldsStay) {
    TempDir folder;
    const std::vector<std::string> targets{"settings.json", "menu.desktop"};
    auto writing = StagedWriter::create(folder / "settings.json", fs::perms(0644));
    ASSERT_TRUE(writing);
    ASSERT_TRUE(writing->append({reinterpret_cast<const std::uint8_t*>("new"), 3}));
    const std::string text = "[Desktop Entry]";
    auto written = StagedFile::write(
        folder / "menu.desktop", {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
        fs::perms(0644));
    ASSERT_TRUE(written);
    write_file(folder / "elsewhere", "the user's");
    fs::create_symlink(folder / "elsewhere", folder / ".settings.json.tmp-Sy1mLk");

    // Another launcher stages a file and stops there until it is killed.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t other = ::fork();
    ASSERT_NE(other, -1);
    if (other == 0) {
        auto staged = StagedWriter::create(folder / "settings.json", fs::perms(0644));
        const char byte = staged ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(byte, 'y');

    const std::set<std::string> before = listing(folder.path());
    ASSERT_EQ(before.size(), 5u);  // three staged, the link, the user's file
    remove_stale_staged_files(folder.path(), targets);
    EXPECT_EQ(listing(folder.path()), before);

    ::kill(other, SIGKILL);
    ASSERT_EQ(::waitpid(other, nullptr, 0), other);
    remove_stale_staged_files(folder.path(), targets);
    EXPECT_EQ(listing(folder.path()).size(), 4u);  // the killed launcher's file went
    EXPECT_EQ(read_file(folder / "elsewhere"), "the user's");

    auto finished = writing->finish();
    ASSERT_TRUE(finished);
    ASSERT_TRUE(finished->commit());
    ASSERT_TRUE(written->commit());
    EXPECT_EQ(read_file(folder / "settings.json"), "new");
    EXPECT_EQ(read_file(folder / "menu.desktop"), text);
    EXPECT_EQ(listing(folder.path()),
              (std::set<std::string>{"elsewhere", ".settings.json.tmp-Sy1mLk", "settings.json",
                                     "menu.desktop"}));
}

TEST(LinkOrCopy, GivesTheFileASecondNameReplacingTheOld) {
    TempDir folder;
    write_file(folder / "launcher", "running launcher");
    write_file(folder / "launcher.old", "older launcher");
    ASSERT_TRUE(link_or_copy(folder / "launcher", folder / "launcher.old"));
    EXPECT_EQ(read_file(folder / "launcher.old"), "running launcher");
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat((folder / "launcher").c_str(), &a), 0);
    ASSERT_EQ(::stat((folder / "launcher.old").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(listing(folder.path()), (std::set<std::string>{"launcher", "launcher.old"}));
}

// One commit, for the test below to trace: the folder comes from the environment.
constexpr const char* kTracedFolderVariable = "MARROWFELL_TEST_TRACED_FOLDER";

TEST(CommitChild, DISABLED_CommitsOneFile) {
    const char* folder = std::getenv(kTracedFolderVariable);
    if (folder == nullptr) GTEST_SKIP() << "only run by the trace test";
    const std::string text = "new";
    auto staged =
        StagedFile::write(fs::path(folder) / "settings.json",
                          {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                          fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(staged);
    ASSERT_TRUE(staged->commit());
}

// A committed file is flushed before its rename (its data may be flushed as late as
// the commit), and its new name with its folder after it: an fsync of a descriptor of
// the folder itself (strace -y names what each descriptor is).
TEST(Commit, FlushesTheFileBeforeAndTheFolderAfterTheRename) {
    const TempDir temp;
    const std::string strace = testing::program_path("strace").string();
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const fs::path trace = temp / "trace";
    // LeakSanitizer cannot run under a tracer and would fail the child at its exit.
    const std::string command =
        std::string(kTracedFolderVariable) + "=" + temp.path().string() +
        " ASAN_OPTIONS=detect_leaks=0 " + strace + " -qq -f -y -o " + trace.string() +
        " -e trace=rename,renameat,renameat2,fsync " + self +
        " --gtest_also_run_disabled_tests --gtest_filter=CommitChild.DISABLED_CommitsOneFile"
        " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string calls = read_file(trace);
    const std::size_t renamed = calls.find("settings.json\"");
    ASSERT_NE(renamed, std::string::npos) << calls;
    const std::size_t file_flushed = calls.find("fsync(");
    ASSERT_NE(file_flushed, std::string::npos) << calls;
    EXPECT_LT(file_flushed, renamed) << calls;
    EXPECT_NE(calls.find(".settings.json.tmp-", file_flushed), std::string::npos) << calls;
    EXPECT_LT(calls.find(".settings.json.tmp-", file_flushed), calls.find('\n', file_flushed))
        << calls;
    const std::string folder_fsync = "fsync(";
    std::size_t at = calls.find(folder_fsync, renamed);
    bool folder_flushed = false;
    for (; at != std::string::npos; at = calls.find(folder_fsync, at + 1)) {
        const std::size_t open = calls.find('<', at);
        const std::size_t close = calls.find('>', open);
        if (open != std::string::npos && close != std::string::npos &&
            calls.substr(open + 1, close - open - 1) == temp.path().string())
            folder_flushed = true;
    }
    EXPECT_TRUE(folder_flushed) << calls;
    EXPECT_EQ(read_file(temp / "settings.json"), "new");
}

}  // namespace
}  // namespace marrowfell::platform
