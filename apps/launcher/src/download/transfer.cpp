#include "download/transfer.hpp"

#include <utility>

#include "common/byte_buffer.hpp"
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
    void on_body(std::span<const std::uint8_t>) override {}
    void on_finished(std::optional<std::string> failure) override {
        sender_.send(message::TotalSize{index_, failure ? 0 : size_});
    }

private:
    std::uint64_t index_;
    MessageSender sender_;
    std::uint64_t size_ = 0;
};

constexpr std::string_view kSignatureFailure = "Signature check failed: ";

// GET of one request, streamed into its own buffer.
class Transfer final : public http::ResponseListener {
public:
    Transfer(std::uint64_t index, MessageSender sender, std::optional<SignatureCheck> check)
        : index_(index), sender_(std::move(sender)), check_(std::move(check)) {}

    bool on_head(const http::ResponseHead& head) override {
        if (head.status < 200 || head.status > 299) {
            status_failure_ = "HTTP " + http::status_text(head.status);
            return false;  // the body is not read
        }
        if (head.content_length.value_or(0) > 0) {
            sender_.send(message::TotalSize{index_, *head.content_length});
        }
        return true;
    }
    void on_body(std::span<const std::uint8_t> bytes) override {
        // Grows by appending, never sized from the declared length: a server's claim
        // is not a reason to reserve memory.
        buffer_.append(bytes.data(), bytes.size());
        received_ += bytes.size();
    }
    void on_chunk_end() override { sender_.send(message::Progress{index_, received_}); }
    void on_finished(std::optional<std::string> failure) override {
        if (status_failure_) failure = std::move(status_failure_);
        if (!failure && check_) failure = refusal();
        if (failure) {
            buffer_ = ByteBuffer();  // the partial payload goes now, not with the batch
            sender_.send(message::Error{index_, std::move(*failure)});
            return;
        }
        sender_.send(message::Completed{index_, std::move(buffer_)});
    }

private:
    // Why the whole payload may not be handed on, if it may not. A transfer with a check
    // exists only when its signature file arrived.
    std::optional<std::string> refusal() const {
        const Result<std::string> verified =
            check_->key->verify(buffer_.bytes(), *check_->signature_file);
        if (verified) return std::nullopt;
        return std::string(kSignatureFailure) + verified.error().message;
    }

    std::uint64_t index_;
    MessageSender sender_;
    std::optional<SignatureCheck> check_;
    ByteBuffer buffer_;
    std::uint64_t received_ = 0;
    std::optional<std::string> status_failure_;
};

}  // namespace

std::unique_ptr<http::ResponseListener> download_with_progress(
    http::Session& client, const std::string& url, std::uint64_t index, MessageSender sender,
    std::optional<SignatureCheck> check) {
    sender.send(message::Started{index});
    if (check && !check->signature_file) {
        // A payload that cannot be checked could never be installed: not worth its bytes.
        sender.send(message::Error{
            index, std::string(kSignatureFailure) + check->signature_file.error().message});
        return nullptr;
    }
    auto transfer = std::make_unique<Transfer>(index, std::move(sender), std::move(check));
    client.start(http::Method::Get, url, *transfer);
    return transfer;
}

void download_all(std::vector<DownloadRequest> requests, MessageSender sender,
                  const http::HttpOptions& options, const signing::ReleaseKey& release_key,
                  std::stop_token stop) {
    Result<http::Session> client = http::Session::create(options);
    if (!client) {
        // Without a client nothing can be fetched; every item fails with the client's
        // text and the batch still ends.
        for (std::uint64_t index = 0; index < requests.size(); ++index) {
            sender.send(message::Error{index, client.error().message});
        }
        sender.send(message::AllDone{});
        return;
    }

    // The signatures are small and come with the probes, so that each transfer knows
    // before its first byte whether its payload can be checked at all.
    std::vector<std::unique_ptr<SizeProbe>> probes;
    std::vector<SignatureFetch> signatures(release_key.required() ? requests.size() : 0);
    probes.reserve(requests.size());
    for (std::uint64_t index = 0; index < requests.size(); ++index) {
        probes.push_back(std::make_unique<SizeProbe>(index, sender));
        client->start(http::Method::Head, requests[index].url, *probes.back());
        if (!signatures.empty()) {
            signatures[index].start(*client, requests[index].url);
        }
    }
    if (!client->run(stop)) return;
    probes.clear();

    std::vector<std::unique_ptr<http::ResponseListener>> transfers;
    transfers.reserve(requests.size());
    for (std::uint64_t index = 0; index < requests.size(); ++index) {
        std::optional<SignatureCheck> check;
        if (!signatures.empty()) check = SignatureCheck{&release_key, signatures[index].result()};
        transfers.push_back(
            download_with_progress(*client, requests[index].url, index, sender, std::move(check)));
    }
    if (!client->run(stop)) return;
    transfers.clear();

    sender.send(message::AllDone{});
}

}  // namespace marrowfell::download
