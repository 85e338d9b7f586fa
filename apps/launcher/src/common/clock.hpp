// The two clocks the launcher reads, behind one seam so that speed estimates,
// the 30-second re-check and Unix stamps are tested without sleeping.
// A Clock is shared by reference; implementations must be callable from any thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace marrowfell {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point monotonic_now() const = 0;
    virtual std::chrono::system_clock::time_point system_now() const = 0;
};

class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point monotonic_now() const override;
    std::chrono::system_clock::time_point system_now() const override;
};

// Whole seconds since the Unix epoch; 0 when the clock reads before it.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point t);

}  // namespace marrowfell
