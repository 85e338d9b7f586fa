#include "download/signature_fetch.hpp"

#include "http/reason_phrase.hpp"

namespace marrowfell::download {

bool SignatureFetch::on_head(const http::ResponseHead& head) {
    status_ = head.status;
    return status_ >= 200 && status_ <= 299;
}

void SignatureFetch::on_body(std::span<const std::uint8_t> bytes) {
    // Past the limit the rest is dropped as it arrives rather than kept: the exchange
    // runs out under the session's own limits, and the answer is already known.
    if (too_large_ || text_.size() + bytes.size() > kMaxBytes) {
        too_large_ = true;
        text_.clear();
        return;
    }
    text_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Result<std::string> SignatureFetch::result() const {
    if (failure_) return fail(*failure_);
    if (status_ < 200 || status_ > 299)
        return fail("signature file missing (HTTP " + http::status_text(status_) + ")");
    if (too_large_) return fail("signature file too large");
    return text_;
}

}  // namespace marrowfell::download
