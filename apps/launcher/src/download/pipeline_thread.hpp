// A BuildPipeline split over two threads, so that decoding and writing a build overlap
// its transfer instead of taking turns with it, as `curl | zstd -d` overlaps them in two
// processes (bench/first_run.sh compares the two): the network thread counts, hashes
// and keeps each piece in the partial download as it arrives (BuildPipeline::check), a
// thread of the pipeline's own decodes it into the staged file (BuildPipeline::stage).
// Decoding is the slower half, so the network thread, which would otherwise wait for
// room in the queue, does the keeping.
//
// The network thread hands each piece of the body over with push() (copied into a
// bounded queue, so a slow disk holds the network back instead of filling memory: at
// most kMaxQueuedBytes wait), and finish() once the body ended. The partial download
// the pieces are kept in, when there is one, stays the caller's (the network thread's):
// push() and flush() append to it. The staging half of the pipeline is the pipeline
// thread's from the first push() until drain(), finish() or destruction returns.
// Destroying it abandons the pipeline (its staged file goes) after the piece in hand;
// the partial download keeps every byte handed over, a prefix of the body.
//
// Owned and called by one thread (the transfer's); not copyable or movable.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "download/build_pipeline.hpp"
#include "download/partial_download.hpp"

namespace marrowfell::download {

class PipelineThread {
public:
    // Pieces are handed to the thread in batches of about this size: few enough wake-ups
    // for a body that arrives in TLS records of 16 KiB.
    static constexpr std::size_t kBatchBytes = std::size_t{256} << 10;
    static constexpr std::size_t kMaxQueuedBytes = std::size_t{4} << 20;

    PipelineThread(BuildPipeline pipeline, PartialDownload* partial);
    ~PipelineThread();
    PipelineThread(const PipelineThread&) = delete;
    PipelineThread& operator=(const PipelineThread&) = delete;

    // The next bytes of the body. False once the pipeline has failed (finish() says why):
    // nothing more needs to be read.
    bool push(std::span<const std::uint8_t> bytes);
    // Hands over what push() gathered so far without waiting for a whole batch.
    void flush();
    // Bytes handed over so far, the kept ones the pipeline was fed before included.
    std::uint64_t received() const { return received_; }

    // Waits until every piece was taken, for a transfer that broke and will be resumed;
    // the pipeline is then only dropped. Every piece handed over is kept by then.
    void drain();

    // Waits until every piece was taken, then the checks decide (BuildPipeline::finish).
    // Called at most once; the thread has ended when it returns.
    std::expected<platform::StagedFile, PipelineFailure> finish();

private:
    void run();
    void keep(std::span<const std::uint8_t> bytes);
    void take(std::vector<std::uint8_t>& piece);

    BuildPipeline pipeline_;
    PartialDownload* partial_;
    std::uint64_t received_;
    std::vector<std::uint8_t> gathering_;  // the network thread's own

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::vector<std::uint8_t>> queue_;   // guarded by lock_
    std::size_t queued_bytes_ = 0;                  // guarded by lock_
    bool closing_ = false;                          // guarded by lock_: no more pieces come
    bool abandoned_ = false;                        // guarded by lock_: drop what is queued
    std::optional<PipelineFailure> failure_;        // guarded by lock_: the staging's
    std::optional<PipelineFailure> check_failure_;  // the network thread's own
    std::thread thread_;
};

}  // namespace marrowfell::download
