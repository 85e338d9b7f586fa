/*
 * Applies one batch message at a time to the progress record that the window shows. Messages that
 * change byte counts lead to fresh sums over the items, and those sums feed the speed tracker,
 * whose speed in turn gives the time estimate. Order matters within a message: item first, then
 * sums, then tracker.
 */
#include "download/progress_fold.hpp"

#include <type_traits>
#include <utility>

#include "download/progress_text.hpp"

namespace marrowfell::download {
namespace {

DownloadItem* item_at(DownloadProgress& progress, std::uint64_t index) {
    return index < progress.items.size() ? &progress.items[index] : nullptr;
}

// Summed anew rather than adjusted, so a count that goes down or a repeated message cannot make
// the totals drift from the items.
void recompute_totals(DownloadProgress& progress) {
    std::uint64_t total = 0;
    std::uint64_t downloaded = 0;
    for (const DownloadItem& item : progress.items) {
        total += item.total_bytes;
        downloaded += item.downloaded_bytes;
    }
    progress.total_bytes = total;
    progress.downloaded_bytes = downloaded;
}

}  // namespace

void apply_message(DownloadProgress& progress, SpeedTracker& tracker, DownloadMessage&& message,
                   std::chrono::steady_clock::time_point now) {
    // Taken over here, so whatever no item takes is released before returning.
    DownloadMessage owned = std::move(message);
    std::visit(
        [&](auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, message::TotalSize>) {
                if (DownloadItem* item = item_at(progress, m.index)) {
                    item->total_bytes = m.total_bytes;
                    // Only a waiting item moves to Checking; a size that arrives later updates the
                    // bytes and leaves a Downloading or Failed status alone.
                    if (item->status.is(DownloadStatusKind::Pending)) {
                        item->status = DownloadStatus{DownloadStatusKind::Checking, {}};
                    }
                }
                recompute_totals(progress);
            } else if constexpr (std::is_same_v<M, message::Started>) {
                if (DownloadItem* item = item_at(progress, m.index)) {
                    item->status = DownloadStatus{DownloadStatusKind::Downloading, {}};
                    item->downloaded_bytes = m.resumed_bytes;
                }
                recompute_totals(progress);
                // Kept bytes arrived in an earlier run: they are not this run's speed.
                tracker.rebase(progress.downloaded_bytes);
            } else if constexpr (std::is_same_v<M, message::Progress>) {
                // Taken before the item changes, to notice a sum that falls. With items at 300 and
                // 500 the sum is 800; if the second restarts and reports 50, it becomes 350 and
                // the tracker is rebased to that before update() sees it.
                const std::uint64_t before = progress.downloaded_bytes;
                if (DownloadItem* item = item_at(progress, m.index)) {
                    item->downloaded_bytes = m.downloaded_bytes;
                }
                recompute_totals(progress);
                // A transfer that had to start again counts from its new start.
                if (progress.downloaded_bytes < before) tracker.rebase(progress.downloaded_bytes);
                progress.speed = tracker.update(progress.downloaded_bytes, now);
                progress.eta_seconds = estimate_seconds(
                    tracker.current_speed(), progress.total_bytes, progress.downloaded_bytes);
            } else if constexpr (std::is_same_v<M, message::Completed>) {
                if (DownloadItem* item = item_at(progress, m.index)) {
                    item->status = DownloadStatus{DownloadStatusKind::Downloaded, {}};
                    // Moving works because the visitor takes m by non-const reference into owned.
                    // The byte counts stay as the last Progress left them.
                    item->build = std::move(m.build);
                }
                // Out of range: the staged build dies with the message.
            } else if constexpr (std::is_same_v<M, message::Error>) {
                if (DownloadItem* item = item_at(progress, m.index)) {
                    // The item's byte counts are not reset, so a failed item still counts in the
                    // batch's sums.
                    item->status = DownloadStatus::failed(std::move(m.message));
                }
            } else {
                // A new message type without a branch of its own fails to compile here instead of
                // being ignored.
                static_assert(std::is_same_v<M, message::AllDone>);
            }
        },
        owned);
}

}  // namespace marrowfell::download
