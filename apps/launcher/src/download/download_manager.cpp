#include "download/download_manager.hpp"

#include <utility>

#include "download/transfer.hpp"

namespace marrowfell::download {

DownloadManager DownloadManager::start(std::shared_ptr<runtime::Runtime> runtime,
                                       std::vector<DownloadRequest> requests,
                                       BatchSettings settings) {
    auto [sender, receiver] = runtime::make_channel<DownloadMessage>();
    runtime->spawn([requests = std::move(requests), sender = std::move(sender),
                    settings = std::move(settings), stop = runtime->stop_token()]() mutable {
        download_all(std::move(requests), std::move(sender), settings, stop);
    });
    return DownloadManager(std::move(receiver));
}

}  // namespace marrowfell::download
