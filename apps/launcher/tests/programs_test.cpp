// How tests find outside programs: through the table of programs and packages, and
// only as executable files of the given folders; a missing one is a failure that
// names its package.
#include "support/programs.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace marrowfell::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTable =
    "# program package\n"
    "present     pkg-present\n"
    "later       pkg-later\n"
    "plain-file  pkg-plain\n"
    "absent      pkg-absent\n"
    "# commented pkg-commented\n";

// The path found, or the failure's message.
std::string found_or_why(std::string_view name, const std::vector<fs::path>& folders) {
    try {
        return find_program(name, kTable, folders).string();
    } catch (const std::runtime_error& failure) {
        return failure.what();
    }
}

TEST(Programs, FoundOnlyAsListedExecutablesOfTheFolders) {
    const TempDir temp;
    const fs::path first = temp.path() / "first", second = temp.path() / "second";
    fs::create_directories(first);
    fs::create_directories(second);
    const auto make = [](const fs::path& file, fs::perms mode) {
        std::ofstream(file) << "#!/bin/sh\n";
        fs::permissions(file, mode);
    };
    make(first / "present", fs::perms::owner_all);
    make(second / "present", fs::perms::owner_all);
    make(second / "later", fs::perms::owner_all);
    make(first / "plain-file", fs::perms::owner_read | fs::perms::owner_write);
    make(first / "commented", fs::perms::owner_all);
    fs::create_directories(first / "absent");  // a folder of that name is no program

    const struct {
        std::string_view name;
        std::string expected;
    } cases[] = {
        {"present", (first / "present").string()},  // the first folder wins
        {"later", (second / "later").string()},
        {"plain-file",
         "plain-file is not installed (Debian package pkg-plain): run scripts/setup.sh"},
        {"absent", "absent is not installed (Debian package pkg-absent): run scripts/setup.sh"},
        {"commented",
         "the tests run commented, which tests/programs.txt does not list: add it there with its "
         "Debian package, and that package to scripts/setup.sh"},
        {"unknown",
         "the tests run unknown, which tests/programs.txt does not list: add it there with its "
         "Debian package, and that package to scripts/setup.sh"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(found_or_why(c.name, {first, second}), c.expected) << c.name;
}

// Every program of the project's table is where the tests look for it: a table entry
// whose package does not bring that program fails here, before the tests that run it.
TEST(Programs, EveryListedProgramIsInstalled) {
    std::ifstream table(MARROWFELL_PROGRAMS_TABLE);
    ASSERT_TRUE(table) << MARROWFELL_PROGRAMS_TABLE;
    int listed = 0;
    for (std::string line; std::getline(table, line);) {
        std::istringstream words(line);
        std::string program;
        if (line.starts_with('#') || !(words >> program)) continue;
        ++listed;
        EXPECT_NO_THROW(program_path(program)) << program;
    }
    EXPECT_GT(listed, 10);
}

}  // namespace
}  // namespace marrowfell::testing
