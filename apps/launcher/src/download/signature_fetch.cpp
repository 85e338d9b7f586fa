/*
 * Gathers one exchange's status, body and failure as the session calls back, for result() to judge
 * once the run is over.
 */
#include "download/signature_fetch.hpp"

#include "http/reason_phrase.hpp"
#include "signing/release_key.hpp"

namespace marrowfell::download {

void SignatureFetch::start(http::Session& session, std::string_view file_url) {
    session.start(http::Method::Get, signing::signature_url(file_url), *this, kMaxBytes);
}

bool SignatureFetch::on_head(const http::ResponseHead& head) {
    status_ = head.status;
    // False declines the body, so a 404's error page never reaches text_.
    return http::is_success(status_);
}

bool SignatureFetch::on_body(std::span<const std::uint8_t> bytes) {
    text_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
}

Result<std::string> SignatureFetch::result() const {
    // Tested before the status: a body cut off after a 200 leaves partial text in text_.
    if (failure_) return fail(*failure_);
    if (!http::is_success(status_))
        return fail("signature file missing (HTTP " + http::status_text(status_) + ")");
    return text_;
}

}  // namespace marrowfell::download
