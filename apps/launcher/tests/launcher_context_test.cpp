/*
 * Checks how an install folder is picked when the executable path or config folder is missing.
 */
#include "app/launcher_context.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace marrowfell::app {
namespace {

TEST(InstallDir, ExecutableFolderThenConfigFolderThenCurrentFolder) {
    // The file name is dropped, and /cfg goes unused.
    EXPECT_EQ(choose_install_dir(std::filesystem::path("/opt/mf/launcher"), "/cfg"), "/opt/mf");
    EXPECT_EQ(choose_install_dir(std::unexpected(Error{"no path"}), "/cfg"), "/cfg/Marrowfell");
    EXPECT_EQ(choose_install_dir(std::unexpected(Error{"no path"}), std::nullopt),
              std::filesystem::path(".") / "Marrowfell");
}

}  // namespace
}  // namespace marrowfell::app
