// Waiting for a download batch in a test: its messages, polled until AllDone. Test
// thread only.
#pragma once

#include <chrono>
#include <vector>

#include "download/download_manager.hpp"

namespace marrowfell::testing {

// Every message of the batch, AllDone last; stops at `deadline` so that a fault fails
// the test instead of hanging it (the messages so far, without AllDone, then).
std::vector<download::DownloadMessage> collect_batch(
    download::DownloadManager& manager, std::chrono::seconds deadline = std::chrono::seconds{60});

}  // namespace marrowfell::testing
