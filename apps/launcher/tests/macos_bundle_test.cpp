/*
 * Holds the macOS bundle code to the exact text, file modes and refusals it gives. The property
 * list and the start script are first compared as plain strings; the tests that need a disk then
 * work in temporary folders and look at what was left there. The last test goes furthest and runs
 * a built bundle as a child process, so the quoting compared as text earlier is also tried by a
 * real shell.
 */
#include "shortcut/macos_bundle.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <set>

#include "platform/os_error.hpp"
#include "support/child_process.hpp"
#include "support/recording_process.hpp"
#include "support/temp_dir.hpp"

namespace marrowfell::shortcut {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::outcome;
using testing::read_file;
using testing::write_file;

// Folders are left out, so an empty one goes unnoticed. The sorted set makes comparisons
// independent of the order in which the directory is walked.
std::set<std::string> files_under(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
    return files;
}

// The umask belongs to the whole process, so the old one, which umask() returns as it sets the
// new, is put back on leaving the scope, even when an ASSERT ends the test early.
class UmaskFor {
public:
    explicit UmaskFor(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskFor() { ::umask(previous_); }

private:
    mode_t previous_;
};

TEST(MacosBundle, InfoPlistText) {
    // The identifier is the argument with ".launcher" added, and the text ends at the closing
    // plist tag with no newline after it.
    EXPECT_EQ(info_plist("com.example"),
              R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <key>CFBundleName</key>
    <string>Marrowfell</string>
    <key>CFBundleDisplayName</key>
    <string>Marrowfell</string>
    <key>CFBundleIdentifier</key>
    <string>com.example.launcher</string>
    <key>CFBundleVersion</key>
    <string>1.0</string>
    <key>CFBundleShortVersionString</key>
    <string>1.0</string>
    <key>CFBundleExecutable</key>
    <string>Marrowfell</string>
    <key>CFBundlePackageType</key>
    <string>APPL</string>
    <key>LSMinimumSystemVersion</key>
    <string>10.15</string>
    <key>NSHighResolutionCapable</key>
    <true/>
    <key>NSMicrophoneUsageDescription</key>
    <string>Marrowfell needs microphone access for voice communication.</string>
    <key>NSCameraUsageDescription</key>
    <string>Marrowfell needs camera access for video calls.</string>
</dict>
</plist>)");
}

TEST(MacosBundle, ScriptQuotesThePathForTheShell) {
    // Inside double quotes bash still gives meaning to the quote, the dollar, the backtick and the
    // backslash, so the second case expects a backslash before each; blanks and slashes stay as
    // they are.
    const std::pair<std::string, std::string> cases[] = {
        {"/Users/me/Marrowfell/launcher", "/Users/me/Marrowfell/launcher"},
        {R"(/a b/"q"/$HOME/`id`/back\slash/launcher)",
         R"(/a b/\"q\"/\$HOME/\`id\`/back\\slash/launcher)"},
        // Invalid UTF-8: a lone continuation byte, a cut three-byte sequence and an
        // overlong form each become U+FFFD; valid multi-byte text stays.
        {"/caf\xC3\xA9/\x80/\xE2\x82/\xC0\xAF/x",
         "/caf\xC3\xA9/\xEF\xBF\xBD/\xEF\xBF\xBD/"
         "\xEF\xBF\xBD\xEF\xBF\xBD/x"},
    };
    // The launcher takes the shell's place through exec, and the quoted "$@" hands on each
    // argument as one word.
    for (const auto& [path, quoted] : cases)
        EXPECT_EQ(launcher_script(path), "#!/bin/bash\nexec \"" + quoted + "\" \"$@\"\n");
}

TEST(MacosBundle, CreatesApplicationsAndReplacesAnEarlierBundleWhole) {
    // Under this mask a file asked for as 0755 would come out as 0700, so the mode check on the
    // script below tells a mode set outright from one left to the mask.
    const UmaskFor umask(077);
    testing::TempDir home;
    const fs::path bundle = home / "Applications" / "Marrowfell.app";

    ASSERT_EQ(outcome(create_macos_bundle(home.path(), "/opt/m/launcher", "com.example")), "ok");
    // One file that does not belong to a bundle and one with changed text: the second call has to
    // remove the first and rewrite the other.
    write_file(bundle / "Contents" / "Resources" / "stale.icns", "left over");
    write_file(bundle / "Contents" / "MacOS" / "Marrowfell", "old script");
    ASSERT_EQ(outcome(create_macos_bundle(home.path(), "/opt/m/launcher", "com.example")), "ok");

    EXPECT_EQ(files_under(bundle),
              (std::set<std::string>{"Contents/Info.plist", "Contents/MacOS/Marrowfell"}));
    EXPECT_EQ(read_file(bundle / "Contents" / "Info.plist"), info_plist("com.example"));
    EXPECT_EQ(read_file(bundle / "Contents" / "MacOS" / "Marrowfell"),
              launcher_script("/opt/m/launcher"));
    EXPECT_EQ(mode_of(bundle / "Contents" / "MacOS" / "Marrowfell"), 0755u);
    // The property list keeps the default for new files, cut by the mask.
    EXPECT_EQ(mode_of(bundle / "Contents" / "Info.plist"), 0600u);
    EXPECT_TRUE(macos_bundle_exists(home.path()));
}

TEST(MacosBundle, FileInTheBundlesPlaceIsNotDeleted) {
    testing::TempDir home;
    write_file(home / "Applications" / "Marrowfell.app", "someone else's file");
    // The refusal carries the system's own text for ENOTDIR, and the file must come through with
    // its content unchanged.
    EXPECT_EQ(outcome(create_macos_bundle(home.path(), "/opt/m/launcher", "com.example")),
              platform::os_message(ENOTDIR));
    EXPECT_EQ(read_file(home / "Applications" / "Marrowfell.app"), "someone else's file");
}

TEST(MacosBundle, NoHome) {
    // Without a home there is no path to build or look at: creating gives a fixed message, while
    // the existence check simply answers false.
    EXPECT_EQ(outcome(create_macos_bundle(std::nullopt, "/opt/m/launcher", "com.example")),
              "Failed to get home directory");
    EXPECT_FALSE(macos_bundle_exists(std::nullopt));
}

TEST(MacosBundle, ExistsForAnythingAtTheBundlePathButADanglingLink) {
    struct Case {
        const char* name;
        void (*make)(const fs::path& bundle);
        bool expected;
    };
    const Case cases[] = {
        {"nothing", [](const fs::path&) {}, false},
        {"empty folder", [](const fs::path& b) { fs::create_directories(b); }, true},
        {"regular file", [](const fs::path& b) { write_file(b, ""); }, true},
        {"link to folder",
         [](const fs::path& b) {
             // The link target is relative, so it resolves against the link's own folder, to
             // Applications/real.
             fs::create_directories(b.parent_path() / "real");
             fs::create_symlink("real", b);
         },
         true},
        {"dangling link", [](const fs::path& b) { fs::create_symlink("gone", b); }, false},
    };
    for (const auto& c : cases) {
        testing::TempDir home;
        const fs::path bundle = home / "Applications" / "Marrowfell.app";
        fs::create_directories(bundle.parent_path());
        c.make(bundle);
        EXPECT_EQ(macos_bundle_exists(home.path()), c.expected) << c.name;
    }
}

TEST(MacosBundle, ScriptStartsTheLauncherAtAnAwkwardPathWithItsArguments) {
    testing::TempDir temp;
    // The folder name holds each of the four characters the script must escape, plus blanks and a
    // percent sign.
    const fs::path launcher = temp / R"(Mar "row" $fell `x` \ 100%)" / "launcher";
    testing::write_recording_script(launcher, temp / "record");
    ASSERT_EQ(outcome(create_macos_bundle(temp / "home", launcher, "com.example")), "ok");
    const fs::path script =
        temp / "home" / "Applications" / "Marrowfell.app" / "Contents" / "MacOS" / "Marrowfell";

    // Here "a b" must arrive as one argument, "$HOME" unexpanded, and the empty string as an
    // argument of its own.
    const std::vector<std::string> args{"--must-update", "--update-from=1.0.0", "a b", "$HOME", ""};
    testing::ChildProcess bundle(script, args);
    const auto status = bundle.wait_for_exit(std::chrono::seconds(10));
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    const auto recorded = testing::split_record(read_file(temp / "record"));
    // Taking begin() + 1 needs at least one element; the first recorded one is not compared with
    // args.
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(std::vector<std::string>(recorded.begin() + 1, recorded.end()), args);
}

}  // namespace
}  // namespace marrowfell::shortcut
