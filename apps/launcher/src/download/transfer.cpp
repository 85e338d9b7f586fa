#include "download/transfer.hpp"

#include <utility>

#include "common/byte_buffer.hpp"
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

// GET of one request, streamed into its own buffer.
class Transfer final : public http::ResponseListener {
public:
    Transfer(std::uint64_t index, MessageSender sender)
        : index_(index), sender_(std::move(sender)) {}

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
        if (failure) {
            buffer_ = ByteBuffer();  // the partial payload goes now, not with the batch
            sender_.send(message::Error{index_, std::move(*failure)});
            return;
        }
        sender_.send(message::Completed{index_, std::move(buffer_)});
    }

private:
    std::uint64_t index_;
    MessageSender sender_;
    ByteBuffer buffer_;
    std::uint64_t received_ = 0;
    std::optional<std::string> status_failure_;
};

}  // namespace

std::unique_ptr<http::ResponseListener> download_with_progress(http::Session& client,
                                                               const std::string& url,
                                                               std::uint64_t index,
                                                               MessageSender sender) {
    sender.send(message::Started{index});
    auto transfer = std::make_unique<Transfer>(index, std::move(sender));
    client.start(http::Method::Get, url, *transfer);
    return transfer;
}

void download_all(std::vector<DownloadRequest> requests, MessageSender sender,
                  const http::HttpOptions& options, std::stop_token stop) {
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

    std::vector<std::unique_ptr<SizeProbe>> probes;
    probes.reserve(requests.size());
    for (std::uint64_t index = 0; index < requests.size(); ++index) {
        probes.push_back(std::make_unique<SizeProbe>(index, sender));
        client->start(http::Method::Head, requests[index].url, *probes.back());
    }
    if (!client->run(stop)) return;
    probes.clear();

    std::vector<std::unique_ptr<http::ResponseListener>> transfers;
    transfers.reserve(requests.size());
    for (std::uint64_t index = 0; index < requests.size(); ++index) {
        transfers.push_back(download_with_progress(*client, requests[index].url, index, sender));
    }
    if (!client->run(stop)) return;
    transfers.clear();

    sender.send(message::AllDone{});
}

}  // namespace marrowfell::download
