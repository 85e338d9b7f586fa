/*
 * Pins the exact texts shown for a download's size, speed and remaining time, and the estimate
 * behind that time. Most tests walk a table of inputs and expected texts, and stream the input
 * into the assertion so that a failure names its row. The rows sit on either side of each
 * threshold, where a change in rounding or in a comparison shows first. An empty optional means
 * that there is nothing to show, which differs from a text that reads zero.
 */
#include "download/progress_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace marrowfell::download {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// The unit comes from the unrounded count, so 1048575 stays in KB and reads 1024.0 rather than
// 1.00 MB. Exact halves go to the even digit: 1280 / 1024 = 1.25 gives 1.2, while 1792 / 1024 =
// 1.75 gives 1.8.
TEST(FormatBytes, PicksTheUnitFirstThenRoundsHalfToEven) {
    struct Row {
        std::uint64_t bytes;
        const char* text;
    };
    const Row rows[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1280, "1.2 KB"},  // 1.25
        {1281, "1.3 KB"},  // just above the half
        {1536, "1.5 KB"},
        {1792, "1.8 KB"},  // 1.75
        {2304, "2.2 KB"},  // 2.25
        {2816, "2.8 KB"},  // 2.75
        {1048575, "1024.0 KB"},
        {1048576, "1.00 MB"},
        {1179648, "1.12 MB"},  // 1.125
        {1441792, "1.38 MB"},  // 1.375
        {10 * kMiB, "10.00 MB"},
        {1073741823, "1024.00 MB"},
        {1073741824, "1.00 GB"},
        {5368709120, "5.00 GB"},
        {std::numeric_limits<std::uint64_t>::max(), "17179869184.00 GB"},
    };
    for (const Row& row : rows) EXPECT_EQ(format_bytes(row.bytes), row.text) << row.bytes;
}

TEST(TransferText, DownloadedOverTotal) {
    DownloadProgress progress;
    progress.downloaded_bytes = 2 * kMiB;
    progress.total_bytes = 10 * kMiB;
    EXPECT_EQ(transfer_text(progress), "2.00 MB / 10.00 MB");
    progress.total_bytes = 0;
    EXPECT_EQ(transfer_text(progress), "2.00 MB / 0 B");
}

// The sign is judged before the fraction is cut: 0.4 is above zero and reads 0 B/s, but 0.0 gives
// no text. Speeds beyond 64 bits must be clamped first, since converting such a double to an
// integer is undefined.
TEST(SpeedText, CutsTowardsZeroAndSaturates) {
    struct Row {
        double speed;
        std::optional<std::string> text;
    };
    const Row rows[] = {
        {1536.7, "(1.5 KB/s)"},
        {0.4, "(0 B/s)"},
        {1023.99, "(1023 B/s)"},
        {1e30, "(17179869184.00 GB/s)"},
        {std::numeric_limits<double>::infinity(), "(17179869184.00 GB/s)"},
        {0.0, std::nullopt},
        {-5.0, std::nullopt},
        {std::nan(""), std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(speed_text(row.speed), row.text) << row.speed;
}

TEST(EstimateSeconds, NeedsASpeedStrictlyAboveOneHundred) {
    EXPECT_EQ(estimate_seconds(100.0, 10'000, 0), std::nullopt);
    EXPECT_EQ(estimate_seconds(0.0, 10'000, 0), std::nullopt);
    EXPECT_EQ(estimate_seconds(std::nan(""), 10'000, 0), std::nullopt);
    EXPECT_DOUBLE_EQ(estimate_seconds(100.5, 10'050, 0).value(), 100.0);
    // (10000 - 6000) bytes left / 200 per second = 20 s.
    EXPECT_DOUBLE_EQ(estimate_seconds(200.0, 10'000, 6'000).value(), 20.0);
    // More arrived than declared, or nothing declared: nothing is left.
    EXPECT_EQ(estimate_seconds(200.0, 1'000, 6'000), 0.0);
    EXPECT_EQ(estimate_seconds(200.0, 0, 6'000), 0.0);
}

// The unit is chosen before rounding and nothing carries over: 119.5 is 1m and 59.5s, which rounds
// up to 1m 60s. Likewise 3661 leaves 61s after the hour, hence 2m. Values up to 0.5 and from
// 86400, a full day, give no text.
TEST(EtaText, RoundsTheLargerUnitDownAndTheSmallerUp) {
    struct Row {
        std::optional<double> seconds;
        std::optional<std::string> text;
    };
    const Row rows[] = {
        {std::nullopt, std::nullopt},
        {0.0, std::nullopt},
        {0.5, std::nullopt},
        {86400, std::nullopt},
        {1e12, std::nullopt},
        {std::nan(""), std::nullopt},
        {0.6, "ETA: 1s"},
        {45.2, "ETA: 46s"},
        {59.2, "ETA: 60s"},
        {59.999, "ETA: 60s"},
        {60, "ETA: 1m 0s"},
        {90.4, "ETA: 1m 31s"},
        {119.5, "ETA: 1m 60s"},
        {119.99999999999999, "ETA: 1m 60s"},
        {3599.5, "ETA: 59m 60s"},
        {3600, "ETA: 1h 0m"},
        {3661, "ETA: 1h 2m"},
        {5400, "ETA: 1h 30m"},
        {86399, "ETA: 23h 60m"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(eta_text(row.seconds), row.text) << row.seconds.value_or(-1);
    }
}

}  // namespace
}  // namespace marrowfell::download
