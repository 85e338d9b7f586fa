#include "download/transfer.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "download/partial_download.hpp"
#include "download/patch_choice.hpp"
#include "download/pipeline_thread.hpp"
#include "download/signature_fetch.hpp"
#include "http/reason_phrase.hpp"

namespace marrowfell::download {
namespace {

// HEAD of one request: its declared size, or 0 when none or when the probe fails.
class SizeProbe final : public http::ResponseListener {
public:
    SizeProbe(std::uint64_t index, MessageSender sender)
        : index_(index), sender_(std::move(sender)) {}

    bool on_head(const http::ResponseHead& head) override {
        size_ = head.content_length.value_or(0);
        return true;
    }
    bool on_body(std::span<const std::uint8_t>) override { return true; }
    void on_finished(std::optional<std::string> failure) override {
        sender_.send(message::TotalSize{index_, failure ? 0 : size_});
    }

private:
    std::uint64_t index_;
    MessageSender sender_;
    std::uint64_t size_ = 0;
};

// How installation words a build that could not be staged.
std::string staging_context(PayloadKind kind) {
    return kind == PayloadKind::Launcher ? "Failed to update launcher: "
                                         : "Failed to install client: ";
}

// A patch chosen for a transfer, tried before the whole build.
struct PatchAttempt {
    DeltaOffer offer;
    PatchBase base;
    std::optional<SignatureCheck> check;
};

// GET of one build, streamed through its pipeline, tried again from where it stopped
// after a break at the connection. With a patch, the patch is fetched first, and any
// failure of it brings the whole build instead. Lives until the batch ends.
class Transfer final : public http::ResponseListener {
public:
    Transfer(std::uint64_t index, MessageSender sender, DownloadRequest request,
             const BatchSettings& settings, std::optional<SignatureCheck> check,
             std::optional<PatchAttempt> patch)
        : index_(index),
          sender_(std::move(sender)),
          request_(std::move(request)),
          settings_(settings),
          check_(std::move(check)),
          patch_(std::move(patch)) {}

    // Sends Started, then begins the first attempt (or ends the item at once).
    void start(http::Session& session) {
        if (!patch_) open_partial();
        sender_.send(message::Started{index_, partial_ ? partial_->size() : 0});
        begin(session);
    }

    // After the session ran: true when this transfer waits for another attempt.
    bool wants_another_attempt() const { return !ended_; }
    // Whether that attempt comes at once (the kept bytes were refused) or after a delay.
    bool retry_at_once() const { return retry_at_once_; }
    unsigned retries_used() const { return retries_used_; }

    void begin(http::Session& session) {
        retry_at_once_ = false;
        range_from_.reset();
        if (const SignatureCheck* check = current_check(); check && !check->signature_file) {
            // A build that cannot be checked could never be installed: not worth its bytes.
            end(std::string(kSignatureFailure) + check->signature_file.error().message);
            return;
        }
        if (!restart_pipeline(true)) return;
        std::optional<http::RangeRequest> range;
        if (partial_ && partial_->size() > 0) {
            range = http::RangeRequest{partial_->size(), partial_->validator()};
            range_from_ = partial_->size();
        }
        session.start(http::Method::Get, patch_ ? patch_->offer.url : request_.url, *this,
                      UINT64_MAX, range);
    }

    bool on_head(const http::ResponseHead& head) override {
        if (range_from_ && !accept_range_answer(head)) return false;
        if (!http::is_success(head.status)) {
            end(std::string("HTTP ") + http::status_text(head.status));
            return false;  // the body is not read
        }
        if (partial_) {
            // The validator of the response the kept bytes come from, for the next If-Range.
            (void)partial_->set_validator(!head.etag.empty() ? head.etag : head.last_modified);
        }
        if (!sent_total_) {
            const std::uint64_t total =
                current_expected().size.value_or(head.content_length.value_or(0));
            if (total > 0) {
                sender_.send(message::TotalSize{index_, total});
                sent_total_ = true;
            }
        }
        return true;
    }

    bool on_body(std::span<const std::uint8_t> bytes) override {
        if (running_->push(bytes)) return true;
        auto refused = running_->finish();
        end_with(refused ? PipelineFailure{PipelineFailure::Kind::Staging, "pipeline ended early"}
                         : refused.error());
        return false;
    }

    void on_chunk_end() override {
        if (ended_) return;
        running_->flush();
        sender_.send(message::Progress{index_, running_->received()});
    }

    void on_finished(std::optional<std::string> failure) override {
        if (ended_ || retry_at_once_) return;
        if (failure) {
            // Only the connection failed (nothing of ours declined the exchange): every
            // byte received is kept, to resume from now or at the next start.
            if (running_) running_->drain();
            if (retries_used_ < settings_.retry.retries && partial_) {
                ++retries_used_;
                running_.reset();  // its staged file goes; the kept bytes stay
                return;
            }
            end(std::move(*failure));
            return;
        }
        auto staged = running_->finish();
        running_.reset();
        if (!staged) return end_with(staged.error());
        if (partial_) partial_->remove();
        ended_ = true;
        sender_.send(message::Completed{index_, std::move(*staged)});
    }

private:
    bool resumable() const { return request_.expected.size && request_.expected.sha256; }

    // What the running attempt fetches: the patch while one is tried, else the build.
    const BuildExpectation& current_expected() const {
        return patch_ ? patch_->offer.expected : request_.expected;
    }
    const SignatureCheck* current_check() const {
        if (patch_) return patch_->check ? &*patch_->check : nullptr;
        return check_ ? &*check_ : nullptr;
    }

    // The patch failed, whatever the reason: the whole build comes next, at once, as if
    // the item started afresh (a patch that was no good says nothing about the build).
    void fall_back() {
        running_.reset();
        patch_.reset();
        open_partial();
        sent_total_ = false;
        retry_at_once_ = true;
        sender_.send(message::Started{index_, partial_ ? partial_->size() : 0});
    }

    void open_partial() {
        if (!resumable() || settings_.retry.retries == 0) return;
        auto opened = PartialDownload::open(request_.target, *request_.expected.sha256);
        if (opened) partial_.emplace(std::move(*opened));
        // Kept bytes longer than the build cannot be part of it.
        if (partial_ && partial_->size() > *request_.expected.size) (void)partial_->clear();
    }

    void drop_partial() {
        if (!partial_) return;
        partial_->remove();
        partial_.reset();
    }

    // A new pipeline on its thread; with `replay`, fed the kept bytes first (here, before
    // the thread takes the pipeline and the partial download over). False when the item
    // ended.
    bool restart_pipeline(bool replay) {
        running_.reset();
        auto made =
            BuildPipeline::create({request_.target, settings_.max_build_bytes}, current_expected(),
                                  current_check(), patch_ ? &patch_->base : nullptr);
        if (!made) {
            end_with(made.error());
            return false;
        }
        BuildPipeline pipeline = std::move(*made);
        std::optional<PipelineFailure> refused;
        const Status replayed =
            !replay || !partial_ ? Status{} : partial_->replay([&](auto bytes) -> Status {
                auto taken = pipeline.take(bytes);
                if (taken) return {};
                refused = taken.error();
                return fail(refused->message);
            });
        if (replayed) {
            running_ = std::make_unique<PipelineThread>(std::move(pipeline),
                                                        partial_ ? &*partial_ : nullptr);
            return true;
        }
        if (refused && refused->kind == PipelineFailure::Kind::Staging) {
            end_with(*refused);
            return false;
        }
        // Kept bytes that cannot be read or were refused: start from nothing.
        (void)partial_->clear();
        return restart_pipeline(false);
    }

    // The answer to a Range request: a 206 from the kept length goes on; a 200 brings
    // the whole build again; a 416 or another range drops the kept bytes and asks anew.
    bool accept_range_answer(const http::ResponseHead& head) {
        const std::uint64_t from = *range_from_;
        if (head.status == 206) {
            const bool continues =
                head.content_range && head.content_range->first == from &&
                (!head.content_range->total || head.content_range->total == request_.expected.size);
            if (continues) return true;
        } else if (http::is_success(head.status)) {
            running_.reset();  // the partial download is ours again
            (void)partial_->clear();
            sender_.send(message::Progress{index_, 0});
            return restart_pipeline(false);
        } else if (head.status != 416) {
            return true;  // any other status fails as it would without a range
        }
        running_.reset();
        (void)partial_->clear();
        retry_at_once_ = true;
        return false;
    }

    void end_with(const PipelineFailure& failure) {
        running_.reset();  // the partial download is ours again
        if (failure.kind == PipelineFailure::Kind::Check) {
            drop_partial();  // bytes the checks refused are worth nothing
            end(failure.message);
        } else {
            end(staging_context(request_.kind) + failure.message);
        }
    }

    void end(std::string message) {
        if (ended_) return;
        if (patch_) return fall_back();
        ended_ = true;
        running_.reset();
        sender_.send(message::Error{index_, std::move(message)});
    }

    std::uint64_t index_;
    MessageSender sender_;
    DownloadRequest request_;
    const BatchSettings& settings_;
    std::optional<SignatureCheck> check_;
    std::optional<PatchAttempt> patch_;  // while the patch is tried
    std::optional<PartialDownload> partial_;
    // The attempt's pipeline, while one runs; it uses partial_ until reset or finished.
    std::unique_ptr<PipelineThread> running_;
    std::optional<std::uint64_t> range_from_;  // the Range asked for in this attempt
    unsigned retries_used_ = 0;
    bool sent_total_ = false;
    bool ended_ = false;
    bool retry_at_once_ = false;
};

// Waits `delay` unless `stop` is requested first; false when it was.
bool wait_unless_stopped(std::chrono::milliseconds delay, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    return !woken.wait_for(lock, stop, delay, [] { return false; });
}

}  // namespace

std::chrono::milliseconds RetryPolicy::delay_before(unsigned retry) const {
    std::chrono::milliseconds delay = first_delay;
    for (unsigned n = 1; n < retry; ++n) delay *= factor;
    return delay;
}

void download_all(std::vector<DownloadRequest> requests, MessageSender sender,
                  const BatchSettings& settings, std::stop_token stop) {
    Result<http::Session> client = http::Session::create(settings.http);
    if (!client) {
        // Without a client nothing can be fetched; every item fails with the client's
        // text and the batch still ends.
        for (std::uint64_t index = 0; index < requests.size(); ++index) {
            sender.send(message::Error{index, client.error().message});
        }
        sender.send(message::AllDone{});
        return;
    }

    // Chosen before anything is fetched: the item's size is then the patch's.
    std::vector<std::optional<DeltaOffer>> patches;
    patches.reserve(requests.size());
    for (const DownloadRequest& request : requests) patches.push_back(choose_patch(request));

    // The signatures are small and come with the probes, so that each transfer knows
    // before its first byte whether its build can be checked at all.
    const bool signed_builds = settings.release_key.required();
    std::vector<std::unique_ptr<SizeProbe>> probes;
    std::vector<SignatureFetch> signatures(signed_builds ? requests.size() : 0);
    std::vector<SignatureFetch> patch_signatures(signed_builds ? requests.size() : 0);
    probes.reserve(requests.size());
    for (std::uint64_t index = 0; index < requests.size(); ++index) {
        const std::string& url = patches[index] ? patches[index]->url : requests[index].url;
        probes.push_back(std::make_unique<SizeProbe>(index, sender));
        client->start(http::Method::Head, url, *probes.back());
        if (signed_builds) {
            signatures[index].start(*client, requests[index].url);
            if (patches[index]) patch_signatures[index].start(*client, url);
        }
    }
    if (!client->run(stop)) return;
    probes.clear();

    std::vector<std::unique_ptr<Transfer>> transfers;
    transfers.reserve(requests.size());
    for (std::uint64_t index = 0; index < requests.size(); ++index) {
        std::optional<SignatureCheck> check;
        if (signed_builds)
            check = SignatureCheck{&settings.release_key, signatures[index].result()};
        std::optional<PatchAttempt> patch;
        if (patches[index]) {
            patch = PatchAttempt{std::move(*patches[index]),
                                 PatchBase{requests[index].target, *requests[index].content},
                                 std::nullopt};
            if (signed_builds)
                patch->check =
                    SignatureCheck{&settings.release_key, patch_signatures[index].result()};
        }
        transfers.push_back(std::make_unique<Transfer>(index, sender, std::move(requests[index]),
                                                       settings, std::move(check),
                                                       std::move(patch)));
        transfers.back()->start(*client);
    }
    if (!client->run(stop)) return;

    // Further attempts of the transfers that broke, all together once the longest
    // of their waits has passed.
    for (;;) {
        std::vector<Transfer*> again;
        std::chrono::milliseconds delay{0};
        for (const auto& transfer : transfers) {
            if (!transfer->wants_another_attempt()) continue;
            again.push_back(transfer.get());
            if (!transfer->retry_at_once())
                delay = std::max(delay, settings.retry.delay_before(transfer->retries_used()));
        }
        if (again.empty()) break;
        if (delay.count() > 0 && !wait_unless_stopped(delay, stop)) return;
        for (Transfer* transfer : again) transfer->begin(*client);
        if (!client->run(stop)) return;
    }
    transfers.clear();

    sender.send(message::AllDone{});
}

}  // namespace marrowfell::download
