/*
 * Feeds download messages one at a time into apply_message and checks the progress they add up to:
 * item states, byte sums, speed and time left. A message names its item by index, and the sums
 * over the batch are recomputed from the items. Time is passed in with each message, so speeds
 * come out exact without any waiting. The speed tracker carries state between messages, which
 * makes their order and times part of each test.
 */
#include "download/progress_fold.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "support/temp_dir.hpp"

namespace marrowfell::download {
namespace {

using namespace std::chrono_literals;
using Kind = DownloadStatusKind;

// A fixed starting point; the tests never read the clock, and only distances from this moment
// matter.
const std::chrono::steady_clock::time_point t0{std::chrono::hours(100)};

DownloadProgress batch_of(std::size_t items) {
    DownloadProgress progress;
    for (std::size_t i = 0; i < items; ++i) {
        progress.items.push_back(DownloadItem::from({"Item " + std::to_string(i), "https://x/"}));
    }
    return progress;
}

// A staged build as a transfer hands it over.
platform::StagedFile staged_build(const testing::TempDir& dir, std::string_view content) {
    auto staged = platform::StagedFile::write(
        dir / "client", {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()},
        std::filesystem::perms::owner_all);
    // Thrown rather than asserted, because gtest's ASSERT macros work only in functions that
    // return void.
    if (!staged) throw std::runtime_error(staged.error().message);
    return std::move(*staged);
}

// Keeps the progress and its tracker together, as both must last through a whole series of
// messages. The tracker starts at t0, and each message's time is given as the distance from there.
struct Fold {
    DownloadProgress progress;
    SpeedTracker tracker{t0};

    explicit Fold(std::size_t items) : progress(batch_of(items)) {}
    void apply(DownloadMessage message, std::chrono::nanoseconds at = 0ns) {
        apply_message(progress, tracker, std::move(message), t0 + at);
    }
};

TEST(ProgressFold, ItemLifecycleFromProbeToDownloaded) {
    Fold fold(1);
    fold.apply(message::TotalSize{0, 0});
    EXPECT_EQ(fold.progress.items[0].status.kind, Kind::Checking);  // a size of 0 counts too
    fold.apply(message::Started{0});
    EXPECT_EQ(fold.progress.items[0].status.kind, Kind::Downloading);
    fold.apply(message::TotalSize{0, 30});  // declared by the transfer: status stays
    EXPECT_EQ(fold.progress.items[0].status.kind, Kind::Downloading);
    EXPECT_EQ(fold.progress.total_bytes, 30u);
    // Received bytes are running totals, not increments: 10, 20, 30 must end at 30, not 60.
    for (const std::uint64_t received : {10u, 20u, 30u}) fold.apply(message::Progress{0, received});
    const testing::TempDir dir;
    fold.apply(message::Completed{0, staged_build(dir, "build")});

    const DownloadItem& item = fold.progress.items[0];
    EXPECT_EQ(item.status.kind, Kind::Downloaded);
    EXPECT_EQ(item.downloaded_bytes, 30u);
    EXPECT_EQ(fold.progress.downloaded_bytes, 30u);
    ASSERT_TRUE(item.build.has_value());
    // The content is still read from the temporary path: completing an item stores the staged
    // build but does not install it.
    EXPECT_EQ(testing::read_file(item.build->temp_path()), "build");

    fold.apply(message::AllDone{});  // ending the batch is the owner's step
    EXPECT_EQ(fold.progress.items[0].status.kind, Kind::Downloaded);
    EXPECT_TRUE(fold.progress.items[0].build.has_value());
}

TEST(ProgressFold, SumsCoverEveryItemAndErrorsCarryTheirText) {
    Fold fold(2);
    fold.apply(message::TotalSize{0, 100});
    fold.apply(message::TotalSize{1, 50});
    fold.apply(message::Progress{0, 40});
    fold.apply(message::Progress{1, 5});
    // 100 + 50 bytes in total, and 40 + 5 received.
    EXPECT_EQ(fold.progress.total_bytes, 150u);
    EXPECT_EQ(fold.progress.downloaded_bytes, 45u);
    fold.apply(message::Error{1, "HTTP 404 Not Found"});
    EXPECT_EQ(fold.progress.items[1].status.kind, Kind::Failed);
    EXPECT_EQ(fold.progress.items[1].status.message, "HTTP 404 Not Found");
    // The other item's failure does not touch this one, which has a size but was never started.
    EXPECT_EQ(fold.progress.items[0].status.kind, Kind::Checking);
}

// An index past the list changes no item and keeps nothing, but the sums are still
// recomputed from the items.
TEST(ProgressFold, OutOfRangeIndexChangesNoItem) {
    Fold fold(1);
    fold.progress.items[0].total_bytes = 7;
    fold.progress.items[0].downloaded_bytes = 3;
    fold.progress.total_bytes = 999;  // stale sums, to see them recomputed
    fold.progress.downloaded_bytes = 999;

    // With a single item, index 1 is the first one out of range.
    fold.apply(message::TotalSize{1, 50});
    EXPECT_EQ(fold.progress.total_bytes, 7u);
    fold.apply(message::Progress{1, 50}, 1s);
    EXPECT_EQ(fold.progress.downloaded_bytes, 3u);
    fold.apply(message::Started{1});
    fold.apply(message::Error{1, "lost"});

    const testing::TempDir dir;
    DownloadMessage completed = message::Completed{1, staged_build(dir, "x")};
    // The local message is still alive when the folder is listed, so an empty folder shows that
    // the build was released during the call and not by the message's own destruction.
    apply_message(fold.progress, fold.tracker, std::move(completed), t0 + 2s);
    // Taken and released: nobody installs it, so it leaves nothing on the disk.
    EXPECT_EQ(testing::listing(dir.path()), std::set<std::string>{});

    // Checked first, since the item is accessed by index next.
    ASSERT_EQ(fold.progress.items.size(), 1u);
    const DownloadItem& item = fold.progress.items[0];
    EXPECT_EQ(item.status.kind, Kind::Pending);
    EXPECT_EQ(item.total_bytes, 7u);
    EXPECT_EQ(item.downloaded_bytes, 3u);
    EXPECT_FALSE(item.build.has_value());
}

TEST(ProgressFold, ProgressRefreshesSpeedAndEstimate) {
    Fold fold(1);
    fold.apply(message::TotalSize{0, 3000});
    fold.apply(message::Progress{0, 1000}, 1s);  // 1000 B/s, 2000 bytes left
    EXPECT_DOUBLE_EQ(fold.progress.speed, 1000.0);
    ASSERT_TRUE(fold.progress.eta_seconds.has_value());
    // 2000 remaining bytes at 1000 B/s.
    EXPECT_DOUBLE_EQ(*fold.progress.eta_seconds, 2.0);

    // With the new size, 4000 bytes are left, which would take 4 seconds; the estimate stays at 2
    // until the next Progress message.
    fold.apply(message::TotalSize{0, 5000}, 5s);  // sizes alone refresh nothing
    EXPECT_DOUBLE_EQ(fold.progress.speed, 1000.0);
    EXPECT_DOUBLE_EQ(*fold.progress.eta_seconds, 2.0);
}

// Bytes kept from an earlier run count as received but not as speed; a transfer that
// starts again from nothing counts from there.
TEST(ProgressFold, ResumedBytesCountWithoutSpeed) {
    Fold fold(1);
    fold.apply(message::TotalSize{0, 10000});
    // The second value is the number of bytes already on the disk. It enters the sum at once and
    // becomes the base for measuring speed.
    fold.apply(message::Started{0, 9000});
    EXPECT_EQ(fold.progress.downloaded_bytes, 9000u);
    fold.apply(message::Progress{0, 9500}, 1s);
    // Only 9500 - 9000 = 500 bytes arrived in this second; counting the kept ones would give 9500
    // B/s. The 500 bytes left then take 1 second.
    EXPECT_DOUBLE_EQ(fold.progress.speed, 500.0);
    ASSERT_TRUE(fold.progress.eta_seconds.has_value());
    EXPECT_DOUBLE_EQ(*fold.progress.eta_seconds, 1.0);

    // The count falls from 9500 to 0. The byte counts are unsigned, so a plain subtraction here
    // would wrap to a huge number; the tracker has to take the lower count as its new base.
    fold.apply(message::Progress{0, 0}, 2s);  // the server sent the whole build again
    fold.apply(message::Progress{0, 300}, 3s);
    EXPECT_EQ(fold.progress.downloaded_bytes, 300u);
    EXPECT_GT(fold.progress.speed, 0.0);
}

TEST(ProgressFold, NoEstimateAtOrBelowOneHundredBytesPerSecond) {
    Fold fold(1);
    fold.apply(message::TotalSize{0, 1000});
    // Exactly 100 B/s, the limit itself. The 900 bytes left would take 9 seconds, but at this
    // speed no estimate is given.
    fold.apply(message::Progress{0, 100}, 1s);
    EXPECT_DOUBLE_EQ(fold.progress.speed, 100.0);
    EXPECT_FALSE(fold.progress.eta_seconds.has_value());
}

}  // namespace
}  // namespace marrowfell::download
