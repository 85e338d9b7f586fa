// A private X server (Xvfb) for tests and benchmarks that open real windows:
// started on a free display number, exported as DISPLAY while the object lives,
// stopped (by its own process id) when it goes out of scope. Creating thread only.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace marrowfell::testing {

class Xvfb {
public:
    // 1280 x 1024, 24-bit colour. Check ok() (or error()) before use.
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool ok() const { return !error_; }
    const std::string& error() const { return *error_; }
    const std::string& display() const { return display_; }  // ":N"
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::optional<std::string> saved_display_;
    std::optional<std::string> error_;
};

}  // namespace marrowfell::testing
