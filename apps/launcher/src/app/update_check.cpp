#include "app/update_check.hpp"

#include <algorithm>
#include <optional>

#include "common/byte_buffer.hpp"
#include "common/clock.hpp"
#include "common/rfc3339.hpp"
#include "common/utf8.hpp"
#include "download/signature_fetch.hpp"
#include "http/reason_phrase.hpp"
#include "http/session.hpp"

namespace marrowfell::app {
namespace {

// Keeps the status and the whole body of one GET. The body of a non-2xx answer is
// not read.
class ManifestListener final : public http::ResponseListener {
public:
    bool on_head(const http::ResponseHead& head) override {
        status_ = head.status;
        return http::is_success(head.status);
    }
    bool on_body(std::span<const std::uint8_t> bytes) override {
        body_.append(bytes.data(), bytes.size());
        return true;
    }
    void on_finished(std::optional<std::string> failure) override { failure_ = std::move(failure); }

    long status() const { return status_; }
    const ByteBuffer& body() const { return body_; }
    const std::optional<std::string>& failure() const { return failure_; }

private:
    long status_ = 0;
    ByteBuffer body_;
    std::optional<std::string> failure_;
};

constexpr std::string_view kInvalid = "Invalid response from CDN: ";

// The manifest's signing time once its signature holds and it is no older than the
// newest accepted; otherwise the message of the failed check. A failed exchange keeps
// the HTTP client's own text, as for the manifest itself.
Result<std::uint64_t> check_signature(const ByteBuffer& body,
                                      const download::SignatureFetch& signature,
                                      const ManifestTrust& trust) {
    if (signature.failure()) return fail(*signature.failure());
    Result<std::string> file = signature.result();
    if (!file) return std::unexpected(with_context(kInvalid, file.error()));
    Result<std::string> comment = trust.key.verify(body.bytes(), *file);
    if (!comment) return std::unexpected(with_context(kInvalid, comment.error()));
    const std::optional<std::uint64_t> signed_at = signing::trusted_timestamp(*comment);
    if (!signed_at) return fail(std::string(kInvalid) + "signature has no timestamp");
    if (*signed_at < trust.newest_accepted)
        return fail(std::string(kInvalid) + "manifest is older than the one already accepted");
    return *signed_at;
}

// A signed manifest with an expiry stops being good at it, so that a CDN frozen in the
// past cannot go on serving an old but validly signed manifest.
Status check_expiry(const LatestVersions& manifest, std::uint64_t now_unix) {
    if (!manifest.expires) return {};
    const std::optional<std::uint64_t> expires = rfc3339_to_unix(*manifest.expires);
    if (!expires) return fail(std::string(kInvalid) + std::string(kUnreadableExpiry));
    if (now_unix != 0 && now_unix >= *expires)
        return fail(std::string(kInvalid) + std::string(kExpiredAt) + *manifest.expires);
    return {};
}

}  // namespace

bool refused_for_its_expiry(const Error& error) {
    return error.message.starts_with(std::string(kInvalid) + std::string(kExpiredAt)) ||
           error.message == std::string(kInvalid) + std::string(kUnreadableExpiry);
}

std::string manifest_url(std::string_view cdn_base, std::chrono::system_clock::time_point now) {
    std::string url(cdn_base);
    url += "/latest.json?nocache=";
    url += std::to_string(unix_seconds(now));
    return url;
}

Result<LatestVersions> check_for_updates(const std::string& url, const http::HttpOptions& options) {
    Result<CheckedManifest> checked = check_for_updates(url, options, ManifestTrust{});
    if (!checked) return std::unexpected(checked.error());
    return std::move(checked->versions);
}

Result<CheckedManifest> check_for_updates(const std::string& url, const http::HttpOptions& options,
                                          const ManifestTrust& trust, std::stop_token stop) {
    http::HttpOptions bounded = options;
    bounded.max_body_bytes = std::min(bounded.max_body_bytes, kMaxManifestBytes);
    // A new client per check: nothing is reused from one check to the next.
    Result<http::Session> session = http::Session::create(bounded);
    if (!session) return std::unexpected(session.error());

    ManifestListener listener;
    session->start(http::Method::Get, url, listener);
    std::optional<download::SignatureFetch> signature;
    if (trust.key.required()) {
        signature.emplace();
        signature->start(*session, url);
    }
    if (!session->run(stop)) return fail("update check abandoned");

    if (listener.failure()) return fail(*listener.failure());
    if (!http::is_success(listener.status())) {
        return fail("CDN returned HTTP " + http::status_text(listener.status()) +
                    " - server may be unavailable");
    }
    CheckedManifest checked;
    if (signature) {
        Result<std::uint64_t> signed_at = check_signature(listener.body(), *signature, trust);
        if (!signed_at) return std::unexpected(signed_at.error());
        checked.signed_at = *signed_at;
    }
    const std::string text = decode_utf8_lossy(listener.body().view());
    Result<LatestVersions> manifest = parse_latest_versions(text);
    if (!manifest)
        return std::unexpected(with_context("Invalid response from CDN: ", manifest.error()));
    if (signature) {
        if (auto fresh = check_expiry(*manifest, trust.now_unix); !fresh)
            return std::unexpected(fresh.error());
    }
    checked.versions = std::move(*manifest);
    return checked;
}

}  // namespace marrowfell::app
