// The update check: fetches the release manifest from the CDN and reads it.
//
// check_for_updates is a blocking network call. The launcher runs it as a task on the
// runtime and polls for its answer each frame, so the window never waits for it; it
// keeps no state between calls and shares nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/manifest.hpp"
#include "common/error.hpp"
#include "http/http_options.hpp"
#include "signing/release_key.hpp"

namespace marrowfell::app {

// Largest manifest body read: far above any real manifest (a few KiB), and small
// enough that a body without end costs the check little memory before it fails.
inline constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{16} << 20;

// cdn_base + "/latest.json?nocache=" + whole seconds since the Unix epoch (0 before it).
// The number changes every second so that no cache keyed on the address can answer
// with an old manifest.
std::string manifest_url(std::string_view cdn_base, std::chrono::system_clock::time_point now);

// GET of `url`; only a 2xx answer counts. The body is decoded as UTF-8 (bad bytes
// become U+FFFD) and read as a LatestVersions. Error messages:
//   the HTTP client's own text ("error sending request for url (...)", ...);
//   "CDN returned HTTP 404 Not Found - server may be unavailable";
//   "Invalid response from CDN: <reader message>".
// The whole exchange is bounded by options.total_timeout (the launcher's context puts
// the build's check limit there; 0: no limit of its own); an expiry reads like any
// other failure at that stage. The body is held to kMaxManifestBytes (or
// options.max_body_bytes when smaller); a longer one fails with the body text, "error
// decoding response body".
Result<LatestVersions> check_for_updates(const std::string& url, const http::HttpOptions& options);

// What a manifest must pass when releases are signed.
struct ManifestTrust {
    signing::ReleaseKey key{};  // none: the check above, and nothing more is fetched
    // Signing time (Unix seconds) of the newest manifest accepted before; an older one is
    // an old release replayed, and refused.
    std::uint64_t newest_accepted = 0;
    // The current time (Unix seconds) that the manifest's `expires` is held against; 0:
    // the clock is not trusted, and no expiry is held against it.
    std::uint64_t now_unix = 0;
};

// The reasons a signed manifest's expiry gives, after "Invalid response from CDN: ".
inline constexpr std::string_view kExpiredAt = "manifest expired at ";
inline constexpr std::string_view kUnreadableExpiry = "manifest expiry is not a valid time";

// True when the check refused the manifest for its expiry: the one refusal a user with
// an installed client is told of, since only the publisher can mend it.
bool refused_for_its_expiry(const Error& error);

struct CheckedManifest {
    LatestVersions versions;
    std::optional<std::uint64_t> signed_at;  // present when the manifest was signed
};

// The check above; with a key it also fetches the manifest's signature (`url` with
// ".minisig" added to its path) on the same session, at the same time, and checks it
// over the exact bytes of the body before they are read. Further messages, all after
// "Invalid response from CDN: ": the signature fetch's reasons ("signature file missing
// (HTTP 404 Not Found)", ...), signing::verify's ("signature does not match", "unknown key
// ...", ...), "signature has no timestamp", "manifest is older than the one already
// accepted", and for a signed manifest whose `expires` is not an RFC 3339 time "manifest
// expiry is not a valid time" or, once now_unix has reached it, "manifest expired at
// <expires as written>". A failed signature exchange gives the HTTP client's own text,
// as the manifest's does.
// When `stop` is requested (the runtime is going away) the exchange is abandoned and
// the check fails with "update check abandoned".
Result<CheckedManifest> check_for_updates(const std::string& url, const http::HttpOptions& options,
                                          const ManifestTrust& trust, std::stop_token stop = {});

}  // namespace marrowfell::app
