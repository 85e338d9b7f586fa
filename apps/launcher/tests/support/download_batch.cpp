#include "support/download_batch.hpp"

#include <thread>

namespace marrowfell::testing {

std::vector<download::DownloadMessage> collect_batch(download::DownloadManager& manager,
                                                     std::chrono::seconds deadline) {
    std::vector<download::DownloadMessage> messages;
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
        std::optional<download::DownloadMessage> next = manager.poll();
        if (!next) {
            // The batch runs on the pool; a millisecond between polls keeps this thread
            // off the processor without delaying the test noticeably.
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
            continue;
        }
        const bool last = std::holds_alternative<download::message::AllDone>(*next);
        messages.push_back(std::move(*next));
        if (last) break;
    }
    return messages;
}

}  // namespace marrowfell::testing
