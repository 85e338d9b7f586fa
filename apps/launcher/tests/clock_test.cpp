/*
 * Checks with a table that unix_seconds cuts a system clock time to whole seconds since the epoch
 * and gives zero before it.
 */
#include "common/clock.hpp"

#include <gtest/gtest.h>

namespace marrowfell {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

TEST(UnixSeconds, WholeSecondsAndZeroBeforeTheEpoch) {
    struct Row {
        system_clock::time_point at;
        std::uint64_t expected;
    };
    // The fraction is dropped, not rounded: 999 ms add nothing.
    const Row rows[] = {
        {system_clock::time_point{}, 0},
        {system_clock::time_point{seconds(1'700'000'000) + milliseconds(999)}, 1'700'000'000},
        {system_clock::time_point{-seconds(5)}, 0},
        {system_clock::time_point{-milliseconds(500)}, 0},
    };
    for (const Row& row : rows) EXPECT_EQ(unix_seconds(row.at), row.expected);
}

}  // namespace
}  // namespace marrowfell
