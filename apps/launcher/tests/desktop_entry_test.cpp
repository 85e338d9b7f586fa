/*
 * Tests writing a Linux desktop entry and its icon, from the text of the entry to files that the
 * desktop's own tools accept. The text tests pin the quoting of launcher paths, and one test
 * starts a recording script through the written entry to prove that the path and the opened items
 * survive the trip. The rest cover refused paths, replacement of earlier files, system errors and
 * links. The last goes through the platform-neutral shortcut functions, which find the
 * applications folder from the environment.
 */
#include "shortcut/desktop_entry.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <set>

#include "platform/os_error.hpp"
#include "shortcut/shortcut.hpp"
#include "support/recording_process.hpp"
#include "support/temp_dir.hpp"
#include "support/tool_run.hpp"

namespace marrowfell::shortcut {
namespace {

namespace fs = std::filesystem;
using testing::listing;
using testing::mode_of;
using testing::outcome;
using testing::read_file;
using testing::write_file;

// The text after `key=` up to the end of its line, or "" if the key is absent. The newline in the
// prefix ties the match to a line's start, so a key named inside another value is not found. The
// search for the end starts at start + 1 to step over that same newline.
std::string value_of(const std::string& entry, const std::string& key) {
    const std::string prefix = "\n" + key + "=";
    const auto start = entry.find(prefix);
    if (start == std::string::npos) return "";
    const auto end = entry.find('\n', start + 1);
    return entry.substr(start + prefix.size(), end - start - prefix.size());
}

// The desktop's own tools, kept away from any display or session bus of the
// machine running the tests (an address GLib cannot use, so it starts no bus).
testing::ToolRun desktop_tool(const std::vector<std::string>& argv) {
    return testing::run_tool(argv,
                             {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS=disabled:"});
}

// --- tests ---------------------------------------------------------------------

TEST(DesktopEntry, Text) {
    EXPECT_EQ(
        desktop_entry("/opt/Marrowfell/launcher", "/home/u/apps/com.example.launcher.png").value(),
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Version=1.4\n"
        "Name=Marrowfell\n"
        "Comment=Voice and video chat\n"
        "Exec=\"/opt/Marrowfell/launcher\" %U\n"
        "Icon=/home/u/apps/com.example.launcher.png\n"
        "Terminal=false\n"
        "Categories=Network;InstantMessaging;\n");
    // Quoted for the command line first, then every backslash (the quoting's too)
    // escaped again for the file format.
    EXPECT_EQ(value_of(desktop_entry("/o p/a\\b\"c$d`e\ng/l", "/i").value(), "Exec"),
              R"("/o p/a\\\\b\\"c\\$d\\`e\ng/l" %U)");
    // A percent sign: the path becomes an argument of sh.
    EXPECT_EQ(value_of(desktop_entry("/o/100%/l", "/i").value(), "Exec"),
              R"(/bin/sh -c "exec \\"\\$0\\" \\"\\$@\\"" "/o/100%%/l" %U)");
}

// Each launcher path is written into an entry that desktop-file-validate passes
// without a word and that `gio launch` (GLib's loader, as desktops use it) starts:
// the script at that path records the items it was opened with.
TEST(DesktopEntry, TheDesktopsToolsAcceptAndStartEntriesForAwkwardPaths) {
    const std::vector<std::string> folders{
        "plain",
        "with spaces",
        "100% %U %%",
        "\"double\" 'single'",
        "$HOME ${x} `id`",
        "back\\slash \\\\ \\\"",
        "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC",
        "tab\there\nline",
        "= ; # ~ & | < > * ? [ ] ( )",
        " leading space",
        "%$\\\"` all at once \xC3\xA9",
    };
    testing::TempDir temp;
    const fs::path items = temp / "items";
    int n = 0;
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        const fs::path launcher = temp / std::to_string(++n) / folder / "marrowfell launcher";
        // The record lies outside the awkward folder, so only the launcher's own path puts the
        // entry's quoting to the test.
        const fs::path record = temp / (std::to_string(n) + ".record");
        fs::create_directories(launcher.parent_path());
        testing::write_recording_script(launcher, record);
        const fs::path applications = temp / std::to_string(n) / "applications";
        ASSERT_EQ(outcome(create_desktop_entry(applications, launcher, "com.example")), "ok");
        const fs::path entry = desktop_entry_path(applications, "com.example");

        const testing::ToolRun validated = desktop_tool({"desktop-file-validate", entry});
        // The output is checked as well as the status, so a mere warning or hint from the
        // validator also fails the test.
        EXPECT_EQ(validated.exit_status, 0);
        EXPECT_EQ(validated.output, "");

        // The second item holds a space and a percent sign, so an item that is split or expanded
        // again on its way to the launcher shows up.
        const testing::ToolRun launched =
            desktop_tool({"gio", "launch", entry, items / "one", items / "two 2%"});
        EXPECT_EQ(launched.exit_status, 0) << launched.output;
        // The script runs as a process of its own, so its record is waited for. The first element
        // is not an opened item; the comparison below starts at the second.
        const auto recorded = testing::split_record(testing::wait_for_file(record));
        ASSERT_FALSE(recorded.empty()) << "the launcher did not run";
        // GLib hands local files to %U as paths.
        EXPECT_EQ(std::vector<std::string>(recorded.begin() + 1, recorded.end()),
                  (std::vector<std::string>{items / "one", items / "two 2%"}));
    }
}

// A path the format cannot carry fails with a message that names it, and nothing
// is written: no entry the desktop would refuse or misread is left behind.
TEST(DesktopEntry, PathsTheFormatCannotCarryFailBeforeAnythingIsWritten) {
    // In `message`, /T/ stands for the temporary folder, whose path is known only at run time.
    struct Case {
        std::string launcher_dir, applications_dir, message;
    };
    // The messages stay readable: a byte that is not UTF-8 appears as the replacement character
    // (EF BF BD), and the bell as a question mark. In the last case the launcher's path is fine,
    // but the icon lives in the applications folder and so inherits its bad byte.
    const std::vector<Case> cases{
        {"caf\xE9", "apps",
         "The launcher's path is not valid UTF-8, which a desktop entry cannot hold: "
         "/T/caf\xEF\xBF\xBD/launcher"},
        {"bell\a", "apps",
         "The launcher's path holds a control character, which a desktop entry cannot hold: "
         "/T/bell?/launcher"},
        {"ok", "d\xFFta",
         "The icon's path is not valid UTF-8, which a desktop entry cannot hold: "
         "/T/d\xEF\xBF\xBDta/com.example.launcher.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        testing::TempDir temp;
        // Puts the real folder in place of /T/, so "/T/bell?/launcher" ends in "/bell?/launcher"
        // under the temporary folder. The text must contain /T/: otherwise find returns npos and
        // replace throws.
        const auto in_temp = [&](const std::string& text) {
            std::string replaced = text;
            replaced.replace(replaced.find("/T/"), 3, temp.path().string() + "/");
            return replaced;
        };
        const fs::path applications = temp / c.applications_dir;
        const Status created =
            create_desktop_entry(applications, temp / c.launcher_dir / "launcher", "com.example");
        EXPECT_EQ(outcome(created), in_temp(c.message));
        // Not even the folder is created, so both paths are checked before the disk is touched.
        EXPECT_FALSE(fs::exists(applications));
    }
}

TEST(DesktopEntry, WritesEntryAndLogoReplacingEarlierOnes) {
    testing::TempDir temp;
    const fs::path applications = temp / "share" / "applications";
    const fs::path entry = desktop_entry_path(applications, "com.example");
    const fs::path icon = desktop_icon_path(applications, "com.example");
    EXPECT_EQ(entry.filename(), "com.example.launcher.desktop");
    // A folder that does not exist yet counts as no entry, not as an error.
    EXPECT_FALSE(desktop_entry_exists(applications, "com.example"));
    write_file(entry, "[Desktop Entry]\nExec=/old/launcher\n");
    write_file(icon, "old icon");

    // Under this mask a plainly created file would end up as 0600 at most, so the 0644 expected
    // below shows that the mode is set on purpose. The mask belongs to the whole process and is
    // put back before an assertion can leave the test.
    const mode_t previous = ::umask(077);
    const Status created = create_desktop_entry(applications, "/opt/m/launcher", "com.example");
    ::umask(previous);
    ASSERT_EQ(outcome(created), "ok");

    EXPECT_EQ(read_file(entry), desktop_entry("/opt/m/launcher", icon).value());
    EXPECT_EQ(mode_of(entry), 0644u);
    const std::string png = read_file(icon);
    // Signature, chunk length, chunk type, width and height take 8 + 4 + 4 + 4 + 4 = 24 bytes; a
    // shorter file would make the substr calls below throw or come up short. The bytes 00 00 01 00
    // mean 256 pixels a side.
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n");
    // IHDR: width and height as big-endian 32-bit numbers.
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x01\0\0\0\x01\0", 8));
    // An exact listing, so a leftover temporary file would fail here too.
    EXPECT_EQ(listing(applications),
              (std::set<std::string>{entry.filename().string(), icon.filename().string()}));
    EXPECT_TRUE(desktop_entry_exists(applications, "com.example"));
}

TEST(DesktopEntry, FailuresGiveTheSystemsMessage) {
    testing::TempDir temp;
    // A plain file where a parent folder is needed makes creating the folders fail with ENOTDIR.
    write_file(temp / "share", "a file where the folders go");
    EXPECT_EQ(outcome(create_desktop_entry(temp / "share" / "applications", "/l", "com.example")),
              platform::os_message(ENOTDIR));

    const fs::path applications = temp / "applications";
    // A folder that is not empty sits under the entry's own name, so the new file cannot take its
    // place.
    fs::create_directories(desktop_entry_path(applications, "com.example") / "occupied");
    EXPECT_EQ(outcome(create_desktop_entry(applications, "/l", "com.example")),
              platform::os_message(EISDIR));
    // The .desktop name is the folder made above. The icon is there although the call failed: a
    // failure at the entry does not take the icon away.
    EXPECT_EQ(listing(applications),
              (std::set<std::string>{"com.example.launcher.desktop", "com.example.launcher.png"}))
        << "no temporary file may stay behind";
}

TEST(DesktopEntry, ExistsFollowsLinks) {
    testing::TempDir temp;
    fs::create_directories(temp / "applications");
    // The target is relative, so it resolves beside the link. Until `gone` is written there, the
    // link dangles and counts as no entry.
    fs::create_symlink("gone", desktop_entry_path(temp / "applications", "com.example"));
    EXPECT_FALSE(desktop_entry_exists(temp / "applications", "com.example"));
    write_file(temp / "applications" / "gone", "");
    EXPECT_TRUE(desktop_entry_exists(temp / "applications", "com.example"));
}

// This platform's form, found through the user's data folder.
TEST(Shortcut, CreatesTheEntryInTheUsersApplicationsFolder) {
    testing::TempDir temp;
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied because setenv may invalidate the string that getenv returned.
    const std::string restore = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);

    // The results are only collected here and checked once the environment is restored: a failed
    // ASSERT returns from the test and would otherwise leave the variable pointing into the
    // temporary folder.
    const bool before = shortcut_exists("com.example");
    const Status created = create_shortcut("/opt/m/launcher", "com.example");
    const bool after = shortcut_exists("com.example");
    const bool other = shortcut_exists("org.other");

    // A variable that was unset is removed again, not left behind as an empty one.
    if (saved)
        ::setenv("XDG_DATA_HOME", restore.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    EXPECT_FALSE(before);
    ASSERT_EQ(outcome(created), "ok");
    EXPECT_TRUE(after);
    EXPECT_FALSE(other) << "the entry is named by the identifier it was made with";
    EXPECT_TRUE(fs::exists(desktop_entry_path(temp / "data" / "applications", "com.example")));
}

}  // namespace
}  // namespace marrowfell::shortcut
