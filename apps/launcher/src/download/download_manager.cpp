/*
 * Starts a batch of downloads as a task on the runtime and gives the caller a manager holding the
 * receiving end of the channel that the task reports through.
 */
#include "download/download_manager.hpp"

#include <utility>

#include "download/transfer.hpp"

namespace marrowfell::download {

DownloadManager DownloadManager::start(std::shared_ptr<runtime::Runtime> runtime,
                                       std::vector<DownloadRequest> requests,
                                       BatchSettings settings, std::function<void()> on_end) {
    auto [sender, receiver] = runtime::make_channel<DownloadMessage>();
    runtime->spawn([requests = std::move(requests), sender = std::move(sender),
                    settings = std::move(settings), on_end = std::move(on_end),
                    stop = runtime->stop_token()]() mutable {
        // The sender is moved in, so this closure keeps no usable end of it by the time on_end
        // runs.
        download_all(std::move(requests), std::move(sender), settings, stop);
        if (on_end) on_end();
    });
    return DownloadManager(std::move(receiver));
}

}  // namespace marrowfell::download
