#include "platform/url_opener.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace marrowfell::platform {
namespace {

#if !defined(__APPLE__)

// Puts a stand-in xdg-open first on PATH; it records its arguments into
// files of the test's folder after a short pause, so a caller that does not
// wait would find nothing yet.
class UrlOpenerTest : public ::testing::Test {
protected:
    UrlOpenerTest() {
        const char* path = std::getenv("PATH");
        if (path != nullptr) saved_path_ = path;
        std::filesystem::create_directory(dir_ / "bin");
        setenv("PATH", (dir_ / "bin").c_str(), 1);
        setenv("MARROWFELL_OPENER_OUT", dir_.path().c_str(), 1);
    }
    ~UrlOpenerTest() override {
        if (saved_path_) setenv("PATH", saved_path_->c_str(), 1);
        unsetenv("MARROWFELL_OPENER_OUT");
    }

    void install_opener(const std::string& body) {
        const auto script = dir_ / "bin" / "xdg-open";
        testing::write_file(script, "#!/bin/sh\n" + body);
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }

    testing::TempDir dir_;
    std::optional<std::string> saved_path_;
};

TEST_F(UrlOpenerTest, PassesTheAddressAsOneArgumentWithoutAShellAndWaits) {
    install_opener(
        "/bin/sleep 0.3\n"
        "printf '%s' \"$#\" > \"$MARROWFELL_OPENER_OUT/count\"\n"
        "printf '%s' \"$1\" > \"$MARROWFELL_OPENER_OUT/address\"\n");
    const std::string address =
        "https://marrowfell.example/eula?a=1&b=2; touch injected $(touch injected) 'x' \"y\"";
    open_url(address);
    EXPECT_EQ(testing::read_file(dir_ / "count"), "1");
    EXPECT_EQ(testing::read_file(dir_ / "address"), address);
    EXPECT_FALSE(std::filesystem::exists("injected"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "injected"));
}

TEST_F(UrlOpenerTest, AFailingOrMissingOpenerIsIgnored) {
    install_opener("exit 3\n");
    open_url("https://marrowfell.example/eula");
    // The opener was waited for: no child is left to reap.
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    std::filesystem::remove(dir_ / "bin" / "xdg-open");
    open_url("https://marrowfell.example/eula");
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

#endif

}  // namespace
}  // namespace marrowfell::platform
