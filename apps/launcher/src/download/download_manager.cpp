#include "download/download_manager.hpp"

#include <utility>

#include "download/transfer.hpp"

namespace marrowfell::download {

DownloadManager DownloadManager::start(std::shared_ptr<runtime::Runtime> runtime,
                                       std::vector<DownloadRequest> requests,
                                       http::HttpOptions options, signing::ReleaseKey release_key) {
    auto [sender, receiver] = runtime::make_channel<DownloadMessage>();
    runtime->spawn([requests = std::move(requests), sender = std::move(sender),
                    options = std::move(options), release_key = std::move(release_key),
                    stop = runtime->stop_token()]() mutable {
        download_all(std::move(requests), std::move(sender), options, release_key, stop);
    });
    return DownloadManager(std::move(receiver));
}

}  // namespace marrowfell::download
