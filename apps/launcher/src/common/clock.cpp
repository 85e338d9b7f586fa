/*
 * Reads the standard library's steady and system clocks and turns a system time into whole Unix
 * seconds.
 */
#include "common/clock.hpp"

namespace marrowfell {

std::chrono::steady_clock::time_point SystemClock::monotonic_now() const {
    return std::chrono::steady_clock::now();
}

std::chrono::system_clock::time_point SystemClock::system_now() const {
    return std::chrono::system_clock::now();
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point t) {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    // A negative count cast to unsigned would become a huge time, so anything before the epoch
    // reads as 0.
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace marrowfell
