// The window thread's handle on one download batch.
//
// start() spawns the batch (download_all) as one detached task on the runtime and keeps
// the receiving end of its channel; poll() hands over the next message without ever
// waiting. Ownership: LauncherApp holds at most one manager; dropping it closes the
// channel (waiting messages and their payloads are released at once) while the task
// runs on to its end, its later sends discarded. Window thread only; movable.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "download/download_types.hpp"
#include "download/transfer.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"

namespace marrowfell::download {

class DownloadManager {
public:
    // Neither fails nor waits; does no network work itself. The runtime handle is
    // released before returning: the task keeps only the runtime's stop token, so
    // destroying the runtime (closing the window) abandons the batch promptly.
    // With a release key every build must carry its signature (see transfer.hpp).
    // `on_end`, when given, is called on the worker after the batch's last message
    // (AllDone) was sent: a window waiting for it wakes.
    static DownloadManager start(std::shared_ptr<runtime::Runtime> runtime,
                                 std::vector<DownloadRequest> requests, BatchSettings settings,
                                 std::function<void()> on_end = {});

    // The oldest waiting message, or nothing when none is waiting (also once the batch
    // has ended and everything was taken).
    std::optional<DownloadMessage> poll() { return receiver_.try_receive(); }

    // True once the task has ended and released its sending end: what poll() still
    // returns is all there will be.
    bool finished() const { return receiver_.is_closed(); }

private:
    explicit DownloadManager(runtime::Receiver<DownloadMessage> receiver)
        : receiver_(std::move(receiver)) {}

    runtime::Receiver<DownloadMessage> receiver_;
};

}  // namespace marrowfell::download
