#include "shortcut/desktop_entry.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <set>
#include <stdexcept>

#include "marrowfell/build_settings.hpp"
#include "platform/os_error.hpp"
#include "shortcut/shortcut.hpp"
#include "support/child_process.hpp"
#include "support/recording_process.hpp"
#include "support/temp_dir.hpp"

namespace marrowfell::shortcut {
namespace {

namespace fs = std::filesystem;
using testing::listing;
using testing::mode_of;
using testing::outcome;
using testing::read_file;
using testing::write_file;

// --- a reader of the Exec key, as a desktop environment reads it ----------------

std::string value_of(const std::string& entry, const std::string& key) {
    const std::string prefix = "\n" + key + "=";
    const auto start = entry.find(prefix);
    if (start == std::string::npos) return "";
    const auto end = entry.find('\n', start + 1);
    return entry.substr(start + prefix.size(), end - start - prefix.size());
}

// The escapes of string values: \s \n \t \r \\. Any other is invalid and makes a
// desktop environment reject the value.
std::string unescape_string_value(const std::string& value) {
    const std::string codes = "sntr\\", meanings = " \n\t\r\\";
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        const auto code = i + 1 < value.size() ? codes.find(value[++i]) : std::string::npos;
        if (code == std::string::npos) throw std::invalid_argument("invalid escape: " + value);
        out += meanings[code];
    }
    return out;
}

std::string single_quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Field codes: %% is a percent sign, %U the items the entry is opened with.
std::string expand_field_codes(const std::string& exec, const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] != '%' || i + 1 == exec.size()) {
            out += exec[i];
            continue;
        }
        const char code = exec[++i];
        if (code == '%') out += '%';
        if (code == 'U')
            for (std::size_t n = 0; n < items.size(); ++n)
                out += (n ? " " : "") + single_quoted(items[n]);
    }
    return out;
}

// Runs the entry's command through a real shell, whose double-quote rules are the
// ones the entry's quoting is written for.
int run_exec_line(const fs::path& entry, const std::vector<std::string>& items) {
    const std::string exec = unescape_string_value(value_of(read_file(entry), "Exec"));
    testing::ChildProcess shell("/bin/sh", {"-c", expand_field_codes(exec, items)});
    const auto status = shell.wait_for_exit(std::chrono::seconds(10));
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// --- tests ---------------------------------------------------------------------

TEST(DesktopEntry, Text) {
    EXPECT_EQ(desktop_entry("/opt/Marrowfell/launcher", "/home/u/apps/com.example.launcher.png"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Version=1.5\n"
              "Name=Marrowfell\n"
              "Comment=Voice and video chat\n"
              "Exec=\"/opt/Marrowfell/launcher\" %U\n"
              "Icon=/home/u/apps/com.example.launcher.png\n"
              "Terminal=false\n"
              "Categories=Network;InstantMessaging;\n");
    // Quoted for the command line first, then every backslash (the quoting's too)
    // escaped again for the file format.
    EXPECT_EQ(value_of(desktop_entry("/o p/a\\b\"c$d`e%f\ng/l", "/i"), "Exec"),
              R"("/o p/a\\\\b\\"c\\$d\\`e%%f\ng/l" %U)");
}

TEST(DesktopEntry, ExecStartsTheLauncherAtAnAwkwardPathWithTheItemsGiven) {
    testing::TempDir temp;
    const fs::path launcher =
        temp / "Apps & \"quoted\" 'single' $HOME `id` back\\slash 100% %U tab\there\nline" /
        "marrowfell launcher";
    testing::write_recording_script(launcher, temp / "record");
    const fs::path applications = temp / "applications";
    ASSERT_EQ(outcome(create_desktop_entry(applications, launcher, "com.example")), "ok");

    const std::vector<std::string> items{"--must-update", "--update-from=1.0.0", "a b", "$HOME",
                                         "50%"};
    ASSERT_EQ(run_exec_line(desktop_entry_path(applications, "com.example"), items), 0);
    const auto recorded = testing::split_record(read_file(temp / "record"));
    ASSERT_FALSE(recorded.empty()) << "the launcher did not run";
    EXPECT_EQ(std::vector<std::string>(recorded.begin() + 1, recorded.end()), items);
}

TEST(DesktopEntry, WritesEntryAndLogoReplacingEarlierOnes) {
    testing::TempDir temp;
    const fs::path applications = temp / "share" / "applications";
    const fs::path entry = desktop_entry_path(applications, "com.example");
    const fs::path icon = desktop_icon_path(applications, "com.example");
    EXPECT_EQ(entry.filename(), "com.example.launcher.desktop");
    EXPECT_FALSE(desktop_entry_exists(applications, "com.example"));
    write_file(entry, "[Desktop Entry]\nExec=/old/launcher\n");
    write_file(icon, "old icon");

    const mode_t previous = ::umask(077);
    const Status created = create_desktop_entry(applications, "/opt/m/launcher", "com.example");
    ::umask(previous);
    ASSERT_EQ(outcome(created), "ok");

    EXPECT_EQ(read_file(entry), desktop_entry("/opt/m/launcher", icon));
    EXPECT_EQ(mode_of(entry), 0644u);
    const std::string png = read_file(icon);
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n");
    // IHDR: width and height as big-endian 32-bit numbers.
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x01\0\0\0\x01\0", 8));
    EXPECT_EQ(listing(applications),
              (std::set<std::string>{entry.filename().string(), icon.filename().string()}));
    EXPECT_TRUE(desktop_entry_exists(applications, "com.example"));
}

TEST(DesktopEntry, FailuresGiveTheSystemsMessage) {
    testing::TempDir temp;
    write_file(temp / "share", "a file where the folders go");
    EXPECT_EQ(outcome(create_desktop_entry(temp / "share" / "applications", "/l", "com.example")),
              platform::os_message(ENOTDIR));

    const fs::path applications = temp / "applications";
    fs::create_directories(desktop_entry_path(applications, "com.example") / "occupied");
    EXPECT_EQ(outcome(create_desktop_entry(applications, "/l", "com.example")),
              platform::os_message(EISDIR));
    EXPECT_EQ(listing(applications),
              (std::set<std::string>{"com.example.launcher.desktop", "com.example.launcher.png"}))
        << "no temporary file may stay behind";
}

TEST(DesktopEntry, ExistsFollowsLinks) {
    testing::TempDir temp;
    fs::create_directories(temp / "applications");
    fs::create_symlink("gone", desktop_entry_path(temp / "applications", "com.example"));
    EXPECT_FALSE(desktop_entry_exists(temp / "applications", "com.example"));
    write_file(temp / "applications" / "gone", "");
    EXPECT_TRUE(desktop_entry_exists(temp / "applications", "com.example"));
}

// The build's own form, found through the user's data folder.
TEST(Shortcut, CreatesTheEntryInTheUsersApplicationsFolder) {
    testing::TempDir temp;
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string restore = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);

    const bool before = shortcut_exists();
    const Status created = create_shortcut("/opt/m/launcher");
    const bool after = shortcut_exists();

    if (saved)
        ::setenv("XDG_DATA_HOME", restore.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    EXPECT_FALSE(before);
    ASSERT_EQ(outcome(created), "ok");
    EXPECT_TRUE(after);
    EXPECT_TRUE(fs::exists(desktop_entry_path(temp / "data" / "applications", build::bundle_id)));
}

}  // namespace
}  // namespace marrowfell::shortcut
