// A fresh folder under the system's temporary directory, removed with all its
// contents when the object goes out of scope. Test thread only.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace marrowfell::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& child) const {
        return path_ / child;
    }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view contents);

// The names in a folder, for checking that nothing else (no temporary file) is left.
std::set<std::string> listing(const std::filesystem::path& folder);
// Permission bits of a file, as an octal number such as 0755.
unsigned mode_of(const std::filesystem::path& path);
// "ok", or the error's message: one value to compare in tables of cases.
std::string outcome(const Status& status);

}  // namespace marrowfell::testing
