#include "http/stall_watch.hpp"

#include <algorithm>

namespace marrowfell::http {

StallWatch::StallWatch(Clock::duration stall_time, std::uint64_t min_bytes)
    : stall_time_(stall_time), min_bytes_(std::max<std::uint64_t>(min_bytes, 1)) {
    restart(Clock::now());
}

void StallWatch::restart(Clock::time_point now) {
    total_ = 0;
    arrivals_.clear();
    arrivals_.push_back({now, 0});
}

void StallWatch::add(Clock::time_point now, std::uint64_t bytes) {
    if (bytes == 0) return;
    total_ += bytes;
    arrivals_.push_back({now, total_});
    // An arrival whose bytes are all older than the newest min_bytes can never decide
    // the deadline again. The newest arrival always stays.
    while (arrivals_.front().total_after + min_bytes_ <= total_) arrivals_.pop_front();
}

StallWatch::Clock::time_point StallWatch::deadline() const {
    return arrivals_.front().at + stall_time_;
}

}  // namespace marrowfell::http
