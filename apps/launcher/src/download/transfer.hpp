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
//
// With a release key, the probe phase also fetches each build's signature
// (<url>.minisig), and a payload is handed on in Completed only once that signature
// covers it; otherwise its item ends with Error "Signature check failed: <reason>"
// (at once, without the download, when the signature itself could not be had). The
// order of the messages stays the same. Without a key no signature is asked for.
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
#include "signing/release_key.hpp"

namespace marrowfell::download {

using MessageSender = runtime::Sender<DownloadMessage>;

void download_all(std::vector<DownloadRequest> requests, MessageSender sender,
                  const http::HttpOptions& options, const signing::ReleaseKey& release_key = {},
                  std::stop_token stop = {});

// What a payload must pass before it is handed on: a signature by the release key.
// `key` must outlive the transfer.
struct SignatureCheck {
    const signing::ReleaseKey* key;
    Result<std::string> signature_file;  // as fetched, or why it could not be
};

// Begins the transfer of one item on `client`: sends Started now, and the item's other
// messages while the session runs. The returned object is the transfer's state; keep it
// until client.run() has returned. Null when the item ended at once (a check whose
// signature file could not be had).
std::unique_ptr<http::ResponseListener> download_with_progress(
    http::Session& client, const std::string& url, std::uint64_t index, MessageSender sender,
    std::optional<SignatureCheck> check = std::nullopt);

}  // namespace marrowfell::download
