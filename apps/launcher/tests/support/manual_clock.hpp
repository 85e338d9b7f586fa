// A Clock that moves only when the test advances it. Test thread only.
#pragma once

#include <chrono>

#include "common/clock.hpp"

namespace marrowfell::testing {

class ManualClock final : public Clock {
public:
    std::chrono::steady_clock::time_point monotonic_now() const override { return mono_; }
    std::chrono::system_clock::time_point system_now() const override { return sys_; }

    void advance(std::chrono::nanoseconds by) {
        mono_ += by;
        sys_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
    }
    void set_system(std::chrono::system_clock::time_point t) { sys_ = t; }

private:
    std::chrono::steady_clock::time_point mono_{std::chrono::hours(1000)};
    std::chrono::system_clock::time_point sys_{std::chrono::seconds(1'700'000'000)};
};

}  // namespace marrowfell::testing
