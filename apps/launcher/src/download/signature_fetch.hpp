// Fetching the detached signature that a release key requires beside a file: the
// manifest's (by the update check) and each build's (by its transfer).
//
// A SignatureFetch is one exchange's listener on the caller's session, so the
// signature travels under exactly the rules of the file it signs (https only,
// verification, time limits), with a body limit of its own. Owned by the caller, used
// on the session's thread; read result() once the session has run.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "http/session.hpp"

namespace marrowfell::download {

class SignatureFetch final : public http::ResponseListener {
public:
    // minisign's own limits (1 KiB of untrusted and 8 KiB of trusted comment) with
    // room to spare; anything longer is not a signature file.
    static constexpr std::size_t kMaxBytes = 16 * 1024;

    // Starts the GET of the signature of the file at `file_url` (signing::signature_url)
    // on `session`, held to kMaxBytes. This object must outlive session.run().
    void start(http::Session& session, std::string_view file_url);

    bool on_head(const http::ResponseHead& head) override;
    bool on_body(std::span<const std::uint8_t> bytes) override;
    void on_finished(std::optional<std::string> failure) override { failure_ = std::move(failure); }

    // The HTTP client's own text when the exchange failed (a body past kMaxBytes
    // included: "error decoding response body").
    const std::optional<std::string>& failure() const { return failure_; }
    // The file's text, or why there is none: failure(), or "signature file missing
    // (HTTP 404 Not Found)" for any status outside 200 to 299.
    Result<std::string> result() const;

private:
    long status_ = 0;
    std::string text_;
    std::optional<std::string> failure_;
};

}  // namespace marrowfell::download
