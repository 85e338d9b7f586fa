// The body of a download batch: size probes, then transfers, reported as
// DownloadMessage values on the batch's channel.
//
// Runs on one runtime worker: one HTTP session (one curl multi handle) drives every
// probe of the batch at once, then every transfer at once, with no thread per request.
// The task owns its requests, its session and its Sender. Each transfer streams its
// build through a BuildPipeline, run on a thread of its own while the body arrives
// (PipelineThread), into a staged file beside the build's place, so no payload is held
// in memory, and hands that staged file over in Completed.
//
// Message order: one TotalSize per item from its probe, all before the first Started;
// then per item Started, at most one TotalSize (the manifest's size, else a declared
// length above 0), Progress with the running byte count after each received chunk, and
// exactly one Completed or Error; items interleave; AllDone last. An item whose patch
// failed starts again: Started, TotalSize and Progress once more, for the whole build. Sends into a
// closed channel are discarded and the work goes on. When `stop` is requested (the runtime is
// shutting down) the batch is abandoned where it stands and sends nothing more.
//
// With a release key, the probe phase also fetches each build's signature
// (<url>.minisig), and a build is handed on in Completed only once that signature
// covers it; otherwise its item ends with Error "Signature check failed: <reason>"
// (at once, without the download, when the signature itself could not be had). Without
// a key no signature is asked for. A build whose request carries the manifest's size
// and SHA-256 must match both (see build_pipeline.hpp for the texts).
//
// Resuming: a build with the manifest's size and SHA-256 keeps its compressed bytes in
// a PartialDownload as they arrive. When the transfer breaks at the connection (reset,
// stall, early end of the body; never an HTTP status), it is tried again after 1 s, 3 s,
// 9 s (RetryPolicy) from where it stopped, with Range and If-Range: a 206 whose range
// starts there goes on, a 200 starts again from nothing, a 416 or another range drops the
// kept bytes and asks again for the whole build. Kept bytes of an earlier run are
// resumed the same way, and count as received from the start (Started.resumed_bytes).
// The kept bytes go once the build is staged or refused by a check.
//
// Patches: a request whose manifest entry declares the decoded build (`content`) and
// offers patches is first hashed where it is installed (its target), on the worker, before
// the probes; a patch made from that very build is then fetched instead of the build
// (probed, counted against its own size and SHA-256, signed like a build), decoded with
// the installed build as its prefix, and the result held to the declared content's size
// and SHA-256. Any failure of the patch (its download, signature, decoding or checks)
// fetches the whole build in the same batch, without an Error; only the whole build's own
// failure ends the item. Patches are not resumed: a break fetches the whole build.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "download/build_pipeline.hpp"
#include "download/download_types.hpp"
#include "http/http_options.hpp"
#include "http/session.hpp"
#include "runtime/channel.hpp"
#include "signing/release_key.hpp"

namespace marrowfell::download {

using MessageSender = runtime::Sender<DownloadMessage>;

// How often a transfer broken at the connection is tried again, and when: the n-th
// retry waits first_delay × factor^(n-1). No retries: a break ends the item at once.
struct RetryPolicy {
    unsigned retries = 0;
    std::chrono::milliseconds first_delay{1000};
    unsigned factor = 3;

    std::chrono::milliseconds delay_before(unsigned retry) const;
};

// What a batch works with, the same for each of its items.
struct BatchSettings {
    http::HttpOptions http;
    signing::ReleaseKey release_key;    // none: no signatures
    std::uint64_t max_build_bytes = 0;  // decoded bytes of one build, at most
    RetryPolicy retry;
};

void download_all(std::vector<DownloadRequest> requests, MessageSender sender,
                  const BatchSettings& settings, std::stop_token stop = {});

}  // namespace marrowfell::download
