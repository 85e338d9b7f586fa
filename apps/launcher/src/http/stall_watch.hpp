// When an exchange counts as stalled: when fewer than `min_bytes` bytes arrived in the
// last `stall_time`. Silence is the plain case; a trickle of a byte every few seconds
// is the other, which a clock restarted at every byte would never end.
//
// The watch remembers the arrivals that hold the newest `min_bytes` bytes, so the rule
// is exact over a sliding window and its memory is bounded by `min_bytes` entries
// whatever the server sends. A plain value owned by one exchange; not synchronised.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

namespace marrowfell::http {

class StallWatch {
public:
    using Clock = std::chrono::steady_clock;

    StallWatch(Clock::duration stall_time, std::uint64_t min_bytes);

    // A new window from `now` with nothing received: the deadline is now + stall_time.
    void restart(Clock::time_point now);
    // `bytes` arrived at `now` (now never earlier than the previous call's).
    void add(Clock::time_point now, std::uint64_t bytes);
    // The exchange has stalled once this instant is reached without further bytes.
    Clock::time_point deadline() const;

private:
    struct Arrival {
        Clock::time_point at;
        std::uint64_t total_after;  // bytes received up to and including this arrival
    };

    Clock::duration stall_time_;
    std::uint64_t min_bytes_;
    std::uint64_t total_ = 0;
    // Oldest first; the front holds the oldest of the newest min_bytes bytes, or is the
    // window's start (total_after 0) while fewer than min_bytes have arrived.
    std::deque<Arrival> arrivals_;
};

}  // namespace marrowfell::http
