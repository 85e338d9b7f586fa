// Folds the messages of a download batch into the owner's DownloadProgress.
// Window thread only: the owner (LauncherApp) holds the progress record and the speed
// tracker and applies every message it polled, in order.
#pragma once

#include <chrono>

#include "download/download_types.hpp"
#include "download/speed_tracker.hpp"

namespace marrowfell::download {

// TotalSize, Started, Progress, Completed and Error change the item they name. A message
// whose index is past the item list changes no item and its buffer or text is released;
// the byte sums are still recomputed for TotalSize and Progress. A Progress message
// refreshes the speed (through `tracker`, at `now`) and the time estimate. AllDone
// changes nothing here: ending the batch is the owner's decision.
void apply_message(DownloadProgress& progress, SpeedTracker& tracker, DownloadMessage&& message,
                   std::chrono::steady_clock::time_point now);

}  // namespace marrowfell::download
