// The body of a download batch: size probes, then transfers, reported as
// DownloadMessage values on the batch's channel.
//
// Runs on one runtime worker: one HTTP session (one curl multi handle) drives every
// probe of the batch at once, then every transfer at once, with no thread per request.
// The task owns its requests, its session and its Sender; each transfer owns its
// receive buffer until the Completed message takes it.
//
// Message order: one TotalSize per item from its probe, all before the first Started;
// then per item Started, at most one TotalSize (declared length above 0), Progress with
// the running byte count after each received chunk, and exactly one Completed or Error;
// items interleave; AllDone last. Sends into a closed channel are discarded and the work
// goes on. When `stop` is requested (the runtime is shutting down) the batch is
// abandoned where it stands and sends nothing more.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "download/download_types.hpp"
#include "http/http_options.hpp"
#include "http/session.hpp"
#include "runtime/channel.hpp"

namespace marrowfell::download {

using MessageSender = runtime::Sender<DownloadMessage>;

void download_all(std::vector<DownloadRequest> requests, MessageSender sender,
                  const http::HttpOptions& options, std::stop_token stop = {});

// Begins the transfer of one item on `client`: sends Started now, and the item's other
// messages while the session runs. The returned object is the transfer's state; keep it
// until client.run() has returned.
std::unique_ptr<http::ResponseListener> download_with_progress(http::Session& client,
                                                               const std::string& url,
                                                               std::uint64_t index,
                                                               MessageSender sender);

}  // namespace marrowfell::download
