#include "download/pipeline_thread.hpp"

#include <utility>

namespace marrowfell::download {

PipelineThread::PipelineThread(BuildPipeline pipeline, PartialDownload* partial)
    : pipeline_(std::move(pipeline)),
      partial_(partial),
      received_(pipeline_.received()),
      thread_([this] { run(); }) {}

PipelineThread::~PipelineThread() {
    if (!thread_.joinable()) return;
    {
        const std::lock_guard hold(lock_);
        closing_ = true;
        abandoned_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

bool PipelineThread::push(std::span<const std::uint8_t> bytes) {
    if (check_failure_) return false;
    if (auto checked = pipeline_.check(bytes); !checked) {
        check_failure_ = std::move(checked.error());
        return false;
    }
    received_ += bytes.size();
    gathering_.insert(gathering_.end(), bytes.begin(), bytes.end());
    if (gathering_.size() >= kBatchBytes) flush();
    const std::lock_guard hold(lock_);
    return !failure_;
}

void PipelineThread::flush() {
    if (gathering_.empty()) return;
    keep(gathering_);
    std::unique_lock hold(lock_);
    changed_.wait(hold, [this] { return queued_bytes_ < kMaxQueuedBytes || failure_; });
    if (failure_) {
        gathering_.clear();
        return;
    }
    queued_bytes_ += gathering_.size();
    queue_.push_back(std::exchange(gathering_, {}));
    hold.unlock();
    changed_.notify_all();
}

void PipelineThread::drain() {
    flush();
    {
        const std::lock_guard hold(lock_);
        closing_ = true;
    }
    changed_.notify_all();
    // The thread ends once the queue is empty (or at a failure): the pipeline is ours again.
    if (thread_.joinable()) thread_.join();
}

std::expected<platform::StagedFile, PipelineFailure> PipelineThread::finish() {
    drain();
    if (check_failure_) return std::unexpected(*check_failure_);
    if (failure_) return std::unexpected(*failure_);
    return pipeline_.finish();
}

void PipelineThread::run() {
    std::unique_lock hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return !queue_.empty() || closing_; });
        if (abandoned_ || failure_ || (queue_.empty() && closing_)) return;
        std::vector<std::uint8_t> piece = std::move(queue_.front());
        queue_.pop_front();
        queued_bytes_ -= piece.size();
        hold.unlock();
        changed_.notify_all();  // room in the queue
        take(piece);
        hold.lock();
    }
}

void PipelineThread::keep(std::span<const std::uint8_t> bytes) {
    // Kept before they are staged: bytes the pipeline refuses are dropped with the
    // partial download by the owner, and bytes it takes must be there to resume from.
    if (partial_ != nullptr && !partial_->append(bytes)) {
        partial_->remove();  // resuming is a bonus; a prefix with a gap would be worse
        partial_ = nullptr;
    }
}

void PipelineThread::take(std::vector<std::uint8_t>& piece) {
    auto taken = pipeline_.stage(piece);
    if (!taken) {
        {
            const std::lock_guard hold(lock_);
            failure_ = std::move(taken.error());
        }
        changed_.notify_all();  // a push waiting for room learns of it
    }
}

}  // namespace marrowfell::download
