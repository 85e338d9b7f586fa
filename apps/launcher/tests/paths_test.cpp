/*
 * Checks which folders the launcher uses for configuration and applications, and how it finds the
 * home folder. The macOS and Linux forms take the home and XDG value as arguments, so both can be
 * tested on either platform. The functions without arguments read the process environment, which
 * is shared by all tests here, so each change to it goes through ScopedEnv and is undone when its
 * scope ends.
 */
#include "platform/paths.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace marrowfell::platform {
namespace {

namespace fs = std::filesystem;

// Sets (or unsets, for nullopt) one environment variable and restores it on exit.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // Copied into a string before apply runs, because setenv or unsetenv may invalidate the
        // pointer that getenv returned. A variable that was not set leaves old_ empty, so the
        // destructor unsets it again.
        if (const char* old = std::getenv(name)) old_ = old;
        apply(value);
    }
    ~ScopedEnv() { apply(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // An empty string still sets the variable; only nullopt removes it. The HOME tests depend on
    // that difference.
    void apply(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // Not copied, so the name must outlive this object, as the string literals used here do.
    const char* name_;
    std::optional<std::string> old_;
};

fs::path user_database_home() {
    // Looks the user up by real user id and never reads HOME, which makes it an independent
    // expected value for the fallback.
    const passwd* entry = ::getpwuid(::getuid());
    return entry == nullptr ? fs::path{} : fs::path(entry->pw_dir);
}

TEST(PlatformForms, MacosFoldersSitUnderTheHome) {
    EXPECT_EQ(macos_config_dir("/Users/ann"), fs::path("/Users/ann/Library/Application Support"));
    EXPECT_EQ(macos_applications_dir("/Users/ann"), fs::path("/Users/ann/Applications"));
}

TEST(PlatformForms, LinuxFoldersHonourOnlyAbsoluteXdgValues) {
    struct Row {
        std::string xdg;
        fs::path config;
        fs::path applications;
    };
    // Empty, relative and "~" values all give the defaults; "~/cfg" does not start with a slash,
    // so it counts as relative. Only "/srv/x" replaces the base folder, and "applications" is then
    // added directly below it, without ".local/share".
    const Row rows[] = {
        {"", "/home/ann/.config", "/home/ann/.local/share/applications"},
        {"relative/dir", "/home/ann/.config", "/home/ann/.local/share/applications"},
        {"~/cfg", "/home/ann/.config", "/home/ann/.local/share/applications"},
        {"/srv/x", "/srv/x", "/srv/x/applications"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(linux_config_dir("/home/ann", row.xdg), row.config) << row.xdg;
        EXPECT_EQ(linux_applications_dir("/home/ann", row.xdg), row.applications) << row.xdg;
    }
}

TEST(HomeDir, UsesHomeWhenSetAndNotEmpty) {
    const ScopedEnv home("HOME", "/tmp/some home");
    EXPECT_EQ(home_dir(), fs::path("/tmp/some home"));
}

TEST(HomeDir, FallsBackToTheUserDatabase) {
    const fs::path expected = user_database_home();
    ASSERT_FALSE(expected.empty()) << "this user has no database entry";
    {
        const ScopedEnv home("HOME", std::nullopt);
        EXPECT_EQ(home_dir(), expected);
    }
    {
        // An empty HOME must act like an unset one, not yield an empty path.
        const ScopedEnv home("HOME", "");
        EXPECT_EQ(home_dir(), expected);
    }
}

TEST(BuildTargetForms, FollowHomeAndXdgFromTheEnvironment) {
    const ScopedEnv home("HOME", "/tmp/h");
#if defined(__APPLE__)
    EXPECT_EQ(config_dir(), fs::path("/tmp/h/Library/Application Support"));
    EXPECT_EQ(applications_dir(), fs::path("/tmp/h/Applications"));
#else
    {
        const ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
        const ScopedEnv data("XDG_DATA_HOME", "not/absolute");
        EXPECT_EQ(config_dir(), fs::path("/tmp/h/.config"));
        EXPECT_EQ(applications_dir(), fs::path("/tmp/h/.local/share/applications"));
    }
    {
        // Two different folders show that each function reads its own variable.
        const ScopedEnv config("XDG_CONFIG_HOME", "/tmp/c");
        const ScopedEnv data("XDG_DATA_HOME", "/tmp/d");
        EXPECT_EQ(config_dir(), fs::path("/tmp/c"));
        EXPECT_EQ(applications_dir(), fs::path("/tmp/d/applications"));
    }
#endif
}

}  // namespace
}  // namespace marrowfell::platform
