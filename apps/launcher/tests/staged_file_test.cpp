#include "platform/staged_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "support/forked.hpp"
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
    for (const std::string target : {std::string("client"), std::string(250, 'n')}) {
        auto staged = StagedFile::write(folder / target, {}, fs::perms(0644));
        ASSERT_TRUE(staged);
        EXPECT_TRUE(is_staged_name_for(staged->temp_path().filename().string(), target));
    }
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

}  // namespace
}  // namespace marrowfell::platform
