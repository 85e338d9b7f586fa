// The outside programs the tests run (a desktop validator, a proxy, Xvfb...), found
// only through tests/programs.txt, which names each one's Debian package. A test that
// needs a missing program fails with that package's name instead of skipping, so a
// set-up that forgets a package cannot pass as a test that quietly did not run. Any
// thread; reads the table at each call.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace marrowfell::testing {

// The program's path in the first of `folders` that holds it as an executable file.
// Throws std::runtime_error naming the package when none does, or naming the table
// when `name` is not in `table` (the text of a programs.txt: "program package" lines,
// '#' comments).
std::filesystem::path find_program(std::string_view name, std::string_view table,
                                   const std::vector<std::filesystem::path>& folders);

// find_program over the project's tests/programs.txt and the folders Debian installs
// programs into (never /usr/local or a home folder, which no package fills).
std::filesystem::path program_path(std::string_view name);

}  // namespace marrowfell::testing
