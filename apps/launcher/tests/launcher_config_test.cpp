/*
 * Checks how the launcher's settings, manifest timestamp and install ID are parsed, written and
 * read back under a Marrowfell folder inside a temporary config directory. Tests share a path
 * helper, a listing of stray files and one expected JSON text, so serializing, saving and loading
 * are compared against the same bytes. Failure cases put files or directories in the way, or drop
 * privileges, then confirm both the returned error and what stayed on disk. Saves generally come
 * before loads or listings, since those inspect what the save left behind.
 */
#include "settings/launcher_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/os_error.hpp"
#include "settings/install_id.hpp"
#include "settings/manifest_timestamp.hpp"
#include "support/temp_dir.hpp"

namespace marrowfell::settings {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Byte-exact text for acceptance at 1700000000 with no shortcut. It has no final line feed, so
// changing the layout breaks the serialize, save and failed-save checks together.
constexpr const char* kAccepted =
    "{\n  \"eula_accepted\": true,\n  \"eula_accepted_at\": 1700000000,\n  \"shortcut_created\": "
    "false\n}";

fs::path settings_file(const TempDir& dir) {
    return dir / "Marrowfell" / "launcher_config.json";
}

// Files in the settings folder other than the settings file itself.
std::vector<std::string> stray_files(const TempDir& dir) {
    // The Marrowfell folder must already exist, because directory_iterator throws on a missing
    // path. Callers save or create the folder first.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "Marrowfell")) {
        if (entry.path().filename() != "launcher_config.json") {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

TEST(LauncherConfig, SerializesInTheFixedLayout) {
    // An absent acceptance time is written as null rather than left out, so the three keys stay in
    // the output.
    EXPECT_EQ((LauncherConfig{false, std::nullopt, true}).serialize(),
              "{\n  \"eula_accepted\": false,\n  \"eula_accepted_at\": null,\n  "
              "\"shortcut_created\": true\n}");
    EXPECT_EQ((LauncherConfig{true, 1700000000, false}).serialize(), kAccepted);
}

TEST(LauncherConfig, ParsesEveryAcceptedForm) {
    // Objects may omit keys or carry unknown ones such as theme, nested values included. Arrays
    // fill the fields by position: [true, 12, true] sets accepted, time 12 and shortcut, while
    // [true] leaves the other two at their defaults. 18446744073709551615 is the largest unsigned
    // 64-bit value and must survive exactly.
    const std::pair<const char*, LauncherConfig> cases[] = {
        {"{}", LauncherConfig{}},
        {kAccepted, LauncherConfig{true, 1700000000, false}},
        {R"( {"shortcut_created":true,"theme":{"dark":[1,2,{}]},"eula_accepted_at":null} )",
         LauncherConfig{false, std::nullopt, true}},
        {R"({"eula_accepted_at":18446744073709551615})",
         LauncherConfig{false, 18446744073709551615ULL, false}},
        {"[]", LauncherConfig{}},
        {"[true]", LauncherConfig{true, std::nullopt, false}},
        {"[true, 12, true]", LauncherConfig{true, 12, true}},
        {"[false, null, true]", LauncherConfig{false, std::nullopt, true}},
    };
    for (const auto& [text, expected] : cases) {
        const auto parsed = LauncherConfig::parse(text);
        ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error().message;
        EXPECT_EQ(*parsed, expected) << text;
    }
}

TEST(LauncherConfig, RejectsWrongTypesDuplicatesAndTrailingText) {
    // Columns count from 1 and point at the last character consumed. In the first case the key
    // ends at column 16, the colon is 17 and null covers 18 to 21, hence column 21. The duplicate
    // is reported at 43, where the second key's closing quote stands, before its value is read.
    // Empty input gives column 0.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"eula_accepted":null})", "invalid type: null, expected a boolean at line 1 column 21"},
        {R"({"eula_accepted":"true"})",
         "invalid type: string \"true\", expected a boolean at line 1 column 23"},
        {R"({"eula_accepted_at":-1})",
         "invalid value: integer `-1`, expected u64 at line 1 column 22"},
        {R"({"eula_accepted_at":1.5})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 23"},
        {R"({"eula_accepted_at":"5"})",
         "invalid type: string \"5\", expected u64 at line 1 column 23"},
        {R"({"shortcut_created":true,"shortcut_created":true})",
         "duplicate field `shortcut_created` at line 1 column 43"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"[true, null, false, 1]", "trailing characters at line 1 column 21"},
        {"5", "invalid type: integer `5`, expected struct LauncherConfig at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& [text, message] : cases) {
        const auto parsed = LauncherConfig::parse(text);
        ASSERT_FALSE(parsed.has_value()) << text;
        EXPECT_EQ(parsed.error().message, message) << text;
    }
}

TEST(LauncherConfig, SaveThenLoadRoundTrips) {
    const TempDir dir;
    const LauncherConfig config{true, 1700000000, false};
    ASSERT_TRUE(config.save(dir.path()).has_value());
    EXPECT_EQ(read_file(settings_file(dir)), kAccepted);
    // The mask drops the file type, leaving mode 0644: the owner may write, everyone else may only
    // read.
    EXPECT_EQ(fs::status(settings_file(dir)).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    EXPECT_EQ(LauncherConfig::load(dir.path()), config);

    // A later save replaces the whole content.
    ASSERT_TRUE((LauncherConfig{true, 1700000000, true}).save(dir.path()).has_value());
    EXPECT_EQ(LauncherConfig::load(dir.path()), (LauncherConfig{true, 1700000000, true}));
    // Two saves have run by now, so a temporary file left by either would be listed here.
    EXPECT_TRUE(stray_files(dir).empty());
}

TEST(LauncherConfig, LoadFallsBackToDefaultsAndLeavesTheFileAlone) {
    // With no config directory there is no path to read, and the defaults come back instead of an
    // error.
    EXPECT_EQ(LauncherConfig::load(std::nullopt), LauncherConfig{});
    const TempDir dir;
    EXPECT_EQ(LauncherConfig::load(dir.path()), LauncherConfig{});  // no file yet

    const char* broken[] = {
        R"({"eula_accepted":true,"eula_accepted":true})",
        R"({"eula_accepted":true} trailing)",
        R"({"eula_accepted":null})",
        // Well-formed JSON, but not UTF-8: the settings file is read strictly.
        "{\"eula_accepted\":true,\"note\":\"\xFF\"}",
    };
    for (const char* text : broken) {
        write_file(settings_file(dir), text);
        EXPECT_EQ(LauncherConfig::load(dir.path()), LauncherConfig{}) << text;
        // A rejected file keeps its bytes: loading must not rewrite it with the defaults it
        // returned.
        EXPECT_EQ(read_file(settings_file(dir)), text);
    }

    // The file has to go first, since a directory cannot be created under a name a regular file
    // holds.
    fs::remove(settings_file(dir));
    fs::create_directory(settings_file(dir));  // unreadable as a file
    EXPECT_EQ(LauncherConfig::load(dir.path()), LauncherConfig{});
}

TEST(LauncherConfig, SaveWithoutConfigDirectoryFails) {
    const auto saved = LauncherConfig{}.save(std::nullopt);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message, "Failed to get config directory");
}

TEST(LauncherConfig, SaveReportsTheSystemErrorWhenTheFolderCannotBeMade) {
    const TempDir dir;
    // A regular file takes the folder's name, so the system answers ENOTDIR.
    write_file(dir / "Marrowfell", "a file where the folder belongs");
    const auto saved = LauncherConfig{}.save(dir.path());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message, platform::os_message(ENOTDIR));
    EXPECT_EQ(read_file(dir / "Marrowfell"), "a file where the folder belongs");
}

TEST(LauncherConfig, FailedReplaceLeavesNoTemporaryFileBehind) {
    const TempDir dir;
    // This makes launcher_config.json itself a directory with something in it. A file cannot
    // replace a directory, so the save gets as far as the replace and fails there with EISDIR.
    fs::create_directories(settings_file(dir) / "inside");
    const auto saved = LauncherConfig{true, 1, true}.save(dir.path());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message, platform::os_message(EISDIR));
    EXPECT_TRUE(fs::is_directory(settings_file(dir) / "inside"));
    EXPECT_TRUE(stray_files(dir).empty());
}

TEST(LauncherConfig, FailedSaveKeepsThePreviousAcceptance) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the save as another user";
    const TempDir dir;
    ASSERT_TRUE((LauncherConfig{true, 1700000000, false}).save(dir.path()).has_value());
    // Let an unprivileged user reach the folder but not write in it.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);

    // The save runs in a child because dropping root cannot be undone, and the parent still needs
    // its rights for the checks and cleanup.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // The group changes first: once the user ID is no longer root, the process may not change
        // its group.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            _exit(3);
        // These are default settings, so a save that wrongly succeeded would erase the acceptance
        // checked below.
        const auto saved = LauncherConfig{}.save(dir.path());
        if (saved.has_value()) _exit(0);
        // _exit ends the child without running destructors or the rest of the test program, so the
        // temporary folder stays for the parent. Results travel as exit codes, as a gtest
        // assertion here would be recorded only in the child.
        _exit(saved.error().message == platform::os_message(EACCES) ? 1 : 2);
    }
    int status = 0;
    // Waiting comes before reading the file, so the child's attempt is over by then.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "0: save succeeded, 2: unexpected message, 3: no setuid";
    EXPECT_EQ(read_file(settings_file(dir)), kAccepted);
    EXPECT_TRUE(stray_files(dir).empty());
}

// The signing time of the newest accepted manifest: beside the settings, which it
// leaves alone; anything unreadable counts as no manifest accepted yet.
TEST(ManifestTimestamp, SavedBesideTheSettingsAndReadBackStrictly) {
    const TempDir dir;
    EXPECT_EQ(load_manifest_timestamp(std::nullopt), 0u);
    EXPECT_EQ(load_manifest_timestamp(dir.path()), 0u);
    ASSERT_TRUE((LauncherConfig{true, 1700000000, false}).save(dir.path()).has_value());

    ASSERT_TRUE(save_manifest_timestamp(dir.path(), 1'700'000'100).has_value());
    // Stored as plain decimal digits and one line feed.
    EXPECT_EQ(read_file(dir / "Marrowfell" / "manifest_timestamp"), "1700000100\n");
    EXPECT_EQ(load_manifest_timestamp(dir.path()), 1'700'000'100u);
    EXPECT_EQ(read_file(settings_file(dir)), kAccepted);
    EXPECT_EQ(stray_files(dir), std::vector<std::string>{"manifest_timestamp"});

    const fs::path file = manifest_timestamp_path(dir.path());
    // Signs, leading spaces, trailing letters and a second line feed are refused.
    // 18446744073709551616 is one above the 64-bit maximum and must give 0 rather than wrap.
    for (const char* text : {"", "\n", "12x\n", "-5\n", " 12\n", "12\n\n", "18446744073709551616\n",
                             "123456789012345678901\n"}) {
        write_file(file, text);
        EXPECT_EQ(load_manifest_timestamp(dir.path()), 0u) << text;
    }
    // The maximum itself is accepted, and the line feed is optional.
    write_file(file, "18446744073709551615");
    EXPECT_EQ(load_manifest_timestamp(dir.path()), 18'446'744'073'709'551'615u);
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_EQ(load_manifest_timestamp(dir.path()), 0u);
    EXPECT_FALSE(save_manifest_timestamp(dir.path(), 1).has_value());
    EXPECT_FALSE(save_manifest_timestamp(std::nullopt, 1).has_value());
}

TEST(InstallId, MadeOnceKeptAndMadeAnewWhenUnreadable) {
    const TempDir dir;
    const InstallId first = load_or_create_install_id(dir.path());
    const std::string kept = read_file(dir / "Marrowfell" / "install_id");
    // 32 lowercase hex digits for 16 bytes, plus one closing character: the first non-hex
    // character sits at index 32.
    EXPECT_EQ(kept.size(), 33u);
    EXPECT_EQ(kept.find_first_not_of("0123456789abcdef"), 32u);
    EXPECT_EQ(load_or_create_install_id(dir.path()), first);
    EXPECT_NE(first, InstallId{});

    const fs::path file = dir / "Marrowfell" / "install_id";
    write_file(file, "00112233445566778899AABBCCDDEEFF");  // no line feed, upper case: still ours
    EXPECT_EQ(load_or_create_install_id(dir.path()),
              (InstallId{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb,
                         0xcc, 0xdd, 0xee, 0xff}));
    // In order: empty, too short, a non-hex letter, and two digits too many.
    for (const char* text : {"", "0011\n", "zz112233445566778899aabbccddeeff\n",
                             "00112233445566778899aabbccddeeff00\n"}) {
        write_file(file, text);
        const InstallId made = load_or_create_install_id(dir.path());
        EXPECT_NE(made, first) << text;
        // A second call must read back the replacement, which shows it was written over the bad
        // text.
        EXPECT_EQ(load_or_create_install_id(dir.path()), made) << text << ": kept once made";
    }
    // Nowhere to keep it: each run is placed afresh.
    EXPECT_NE(load_or_create_install_id(std::nullopt), load_or_create_install_id(std::nullopt));
}

// The sweep of the settings folder knows every file written there because nothing
// else can be written through this function.
TEST(SettingsFiles, OnlyTheListedNamesAreWritten) {
    TempDir home;
    const Status refused = write_settings_file(home.path(), "other.json", "{}");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Unknown settings file other.json");
    EXPECT_FALSE(fs::exists(home / "Marrowfell" / "other.json"));
    // Walking the list itself means a newly added name is tested without editing this loop.
    for (const std::string_view name : kSettingsFileNames) {
        EXPECT_TRUE(write_settings_file(home.path(), name, "x")) << name;
        EXPECT_EQ(read_file(home / "Marrowfell" / std::string(name)), "x");
    }
}

}  // namespace
}  // namespace marrowfell::settings
