// Turns a batch's growing byte total into a smoothed speed: the first five
// accepted rates are averaged plainly, later ones enter an exponential moving
// average with weight 0.2. Samples closer than 0.1 s are not accepted.
// Owned by LauncherApp beside its DownloadProgress; window thread only.
// The caller passes the monotonic time, so tests never sleep.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace marrowfell::download {

class SpeedTracker {
public:
    explicit SpeedTracker(std::chrono::steady_clock::time_point now);

    // Returns the current speed in bytes per second (see the class comment).
    double update(std::uint64_t total_bytes, std::chrono::steady_clock::time_point now);
    double current_speed() const { return current_speed_; }
    // Takes `total_bytes` as the count from here on without measuring a rate: bytes
    // that were already there (a resumed download) or a count that started again.
    void rebase(std::uint64_t total_bytes) { last_bytes_ = total_bytes; }

private:
    static constexpr std::size_t kPlainSamples = 5;
    static constexpr double kSmoothing = 0.2;

    std::array<double, kPlainSamples> samples_{};
    std::size_t sample_count_ = 0;
    std::chrono::steady_clock::time_point last_update_;
    double current_speed_ = 0.0;
    std::uint64_t last_bytes_ = 0;
};

}  // namespace marrowfell::download
