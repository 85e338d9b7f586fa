#include "download/speed_tracker.hpp"

#include <numeric>

namespace marrowfell::download {
namespace {

// A sample closer than this to the previous one is too short to measure a rate.
constexpr double kMinSampleSeconds = 0.1;

// Seconds from `from` to `to`; a clock that reads earlier counts as no time passed.
double seconds_between(std::chrono::steady_clock::time_point from,
                       std::chrono::steady_clock::time_point to) {
    if (to <= from) return 0.0;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
    // Whole seconds and the nanosecond rest are converted apart so that the
    // fraction is exact: 100 ms gives exactly the double 0.1.
    constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
    return static_cast<double>(ns / kNanosPerSecond) +
           static_cast<double>(ns % kNanosPerSecond) / 1e9;
}

}  // namespace

SpeedTracker::SpeedTracker(std::chrono::steady_clock::time_point now) : last_update_(now) {}

double SpeedTracker::update(std::uint64_t total_bytes, std::chrono::steady_clock::time_point now) {
    const double elapsed = seconds_between(last_update_, now);
    // Bytes that arrive before the floor stay uncounted in last_bytes_, so the
    // next accepted sample measures them.
    if (elapsed < kMinSampleSeconds) return current_speed_;

    const std::uint64_t delta = total_bytes > last_bytes_ ? total_bytes - last_bytes_ : 0;
    const double rate = static_cast<double>(delta) / elapsed;
    last_update_ = now;
    last_bytes_ = total_bytes;

    if (sample_count_ < kPlainSamples) {
        samples_[sample_count_++] = rate;
        const double sum = std::accumulate(samples_.begin(), samples_.begin() + sample_count_, 0.0);
        current_speed_ = sum / static_cast<double>(sample_count_);
    } else {
        current_speed_ = kSmoothing * rate + (1.0 - kSmoothing) * current_speed_;
    }
    return current_speed_;
}

}  // namespace marrowfell::download
