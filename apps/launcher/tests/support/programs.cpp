/*
 * Finds an outside program by asking for two things: a line for it in the table, and an executable
 * file of that name in one of the given folders. program_path() supplies the project's table and
 * the system folders, and find_program() looks up the package before it touches a folder. A
 * program that is installed but not listed therefore still throws.
 */
#include "support/programs.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace marrowfell::testing {
namespace fs = std::filesystem;

namespace {

// The package the table names for `name`, or empty.
std::string package_of(std::string_view name, std::string_view table) {
    std::istringstream lines{std::string(table)};
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with('#')) continue;
        std::istringstream words(line);
        std::string program, package;
        // Both words must be there, so blank lines and lines without a package are passed over.
        // Further words on a line are ignored, and the first line that matches wins.
        if (words >> program >> package && program == name) return package;
    }
    return {};
}

}  // namespace

fs::path find_program(std::string_view name, std::string_view table,
                      const std::vector<fs::path>& folders) {
    const std::string package = package_of(name, table);
    if (package.empty())
        throw std::runtime_error("the tests run " + std::string(name) +
                                 ", which tests/programs.txt does not list: add it there with "
                                 "its Debian package, and that package to scripts/setup.sh");
    for (const fs::path& folder : folders) {
        const fs::path candidate = folder / name;
        // With an error_code, a missing folder counts as "not here" instead of throwing, and the
        // search goes on. The regular-file test matters because a directory can pass the X_OK
        // check too.
        std::error_code ignored;
        if (fs::is_regular_file(candidate, ignored) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    throw std::runtime_error(std::string(name) + " is not installed (Debian package " + package +
                             "): run scripts/setup.sh");
}

fs::path program_path(std::string_view name) {
    std::ifstream file(MARROWFELL_PROGRAMS_TABLE);
    if (!file) throw std::runtime_error("cannot read " MARROWFELL_PROGRAMS_TABLE);
    std::ostringstream table;
    table << file.rdbuf();
    return find_program(name, table.str(), {"/usr/bin", "/usr/sbin", "/bin", "/sbin"});
}

}  // namespace marrowfell::testing
