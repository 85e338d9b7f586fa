#include "download/speed_tracker.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace marrowfell::download {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using TimePoint = std::chrono::steady_clock::time_point;

const TimePoint kStart{std::chrono::hours(1000)};

TEST(SpeedTracker, AveragesFiveRatesThenSmoothsWithWeightOneFifth) {
    SpeedTracker tracker(kStart);
    const double rates[] = {1000, 2000, 3000, 4000, 5000, 8000, 8000};
    const double expected[] = {1000, 1500, 2000, 2500, 3000, 4000, 4800};
    std::uint64_t total = 0;
    for (int i = 0; i < 7; ++i) {
        total += static_cast<std::uint64_t>(rates[i]);
        EXPECT_DOUBLE_EQ(tracker.update(total, kStart + seconds(i + 1)), expected[i]) << i;
    }
    EXPECT_DOUBLE_EQ(tracker.current_speed(), 4800);
    // An unchanged total is a rate of 0 that still enters the average.
    EXPECT_DOUBLE_EQ(tracker.update(total, kStart + seconds(7) + milliseconds(200)), 3840);
}

TEST(SpeedTracker, FirstSampleMeasuresFromCreation) {
    SpeedTracker tracker(kStart);
    EXPECT_DOUBLE_EQ(tracker.update(1000, kStart + seconds(2)), 500);
}

TEST(SpeedTracker, SamplesCloserThanATenthOfASecondAreNotTaken) {
    SpeedTracker tracker(kStart);
    // Exactly 0.1 s is long enough.
    EXPECT_DOUBLE_EQ(tracker.update(100, kStart + milliseconds(100)), 1000);
    // 50 ms later: ignored, and neither the time nor the bytes are recorded...
    EXPECT_DOUBLE_EQ(tracker.update(600, kStart + milliseconds(150)), 1000);
    // ...so the next sample measures 1000 bytes over the 0.1 s since the first.
    EXPECT_DOUBLE_EQ(tracker.update(1100, kStart + milliseconds(200)), (1000 + 10000) / 2.0);
}

TEST(SpeedTracker, ClockGoingBackwardsCountsAsNoTimePassed) {
    SpeedTracker tracker(kStart);
    EXPECT_DOUBLE_EQ(tracker.update(1000, kStart + seconds(1)), 1000);
    EXPECT_DOUBLE_EQ(tracker.update(9000, kStart + milliseconds(500)), 1000);
    EXPECT_DOUBLE_EQ(tracker.update(4000, kStart + seconds(2)), (1000 + 3000) / 2.0);
}

TEST(SpeedTracker, FallingTotalIsARateOfZeroAndResetsTheBaseline) {
    SpeedTracker tracker(kStart);
    EXPECT_DOUBLE_EQ(tracker.update(1000, kStart + seconds(1)), 1000);
    EXPECT_DOUBLE_EQ(tracker.update(400, kStart + seconds(2)), 500);
    EXPECT_DOUBLE_EQ(tracker.update(1400, kStart + seconds(3)), 2000 / 3.0);
}

}  // namespace
}  // namespace marrowfell::download
