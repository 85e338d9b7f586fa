// The Linux form of the launcher's shortcut: a desktop entry in the user's
// applications folder that starts the installed launcher copy, with the logo as a
// PNG beside it. Built and tested on every platform; shortcut.hpp picks the form in
// use. No state; window thread in the launcher, any single thread in tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace marrowfell::shortcut {

// The file names: bundle_id + ".launcher" + ".desktop" / ".png".
std::filesystem::path desktop_entry_path(const std::filesystem::path& applications_dir,
                                         std::string_view bundle_id);
std::filesystem::path desktop_icon_path(const std::filesystem::path& applications_dir,
                                        std::string_view bundle_id);

// The entry's text. Exec is the launcher path quoted by the desktop-entry rules
// (through /bin/sh when it holds a percent sign) followed by %U, so that whatever
// the entry is opened with is passed on. Fails, with a message naming the path, for
// a path the format cannot carry: one that is not valid UTF-8 or that holds a
// control character other than tab, line feed and carriage return.
Result<std::string> desktop_entry(const std::filesystem::path& launcher,
                                  const std::filesystem::path& icon);

// Creates applications_dir with its parents and writes the 256-pixel logo and the
// entry, each replaced whole. Fails with desktop_entry's message before writing
// anything, else with the operating system's message.
Status create_desktop_entry(const std::filesystem::path& applications_dir,
                            const std::filesystem::path& launcher, std::string_view bundle_id);

// Removes the staged files of the entry and its icon that a launcher killed while
// writing them left in applications_dir (platform::remove_stale_staged_files).
void remove_stale_desktop_entry_files(const std::filesystem::path& applications_dir,
                                      std::string_view bundle_id);

// True when something exists at the entry's path (a symbolic link counts when its
// target exists).
bool desktop_entry_exists(const std::filesystem::path& applications_dir,
                          std::string_view bundle_id);

}  // namespace marrowfell::shortcut
