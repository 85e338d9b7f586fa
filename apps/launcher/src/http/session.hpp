// One HTTP client: a libcurl multi handle that drives any number of exchanges at once
// on the thread that calls run(), with no thread per request.
//
// Fixed policy, the same for every exchange: https only, for the first request and for
// every redirect (anything else is refused before a request is sent); certificate chain
// and host name verified against the system's roots plus the optional extra bundle of
// HttpOptions; redirects (301, 302, 303, 307, 308) followed up to 10; no header, user
// agent or cookie of our own (only the Range fields a resumed transfer asks for); the time and body
// limits of HttpOptions. A response head must be in within the stall time of its request, a body
// must bring 1 KiB within any span of the stall time, and a body may not pass its declared length
// or max_body_bytes; each of these ends the exchange with the text of its stage.
//
// Ownership and threads: a Session is owned by one task and used by one thread at a
// time; it may move between threads between calls. Listeners are owned by the caller,
// must outlive run(), and are called only from inside start() and run(), on the
// calling thread; they must not call back into the Session.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "http/curl_handles.hpp"
#include "http/http_options.hpp"

namespace marrowfell::http {

// What a session trusts when given an extra bundle: the system's roots and the extra
// certificates.
struct TrustedRoots {
    // Certificates handed to every exchange from memory: the extra ones, preceded by
    // the system bundle when the system roots have no folder.
    std::string pem;
    // libcurl's folder of the system roots, indexed by subject hash, so that OpenSSL
    // reads only the certificates a chain names: loading the whole system bundle
    // (some 140 certificates) costs tens of ms of CPU on every new connection. Empty
    // when libcurl has no such folder.
    std::string system_folder;
};

enum class Method { Head, Get };

// A Content-Range field "bytes first-last/total" (total may be "*").
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> total;
};

// Reads a Content-Range value; null when it is not a satisfied byte range.
std::optional<ContentRange> parse_content_range(std::string_view value);

// Whether a final status means the exchange did what was asked (2xx): the one place the
// launcher decides it.
constexpr bool is_success(long status) {
    return status >= 200 && status <= 299;
}

struct ResponseHead {
    long status = 0;
    std::optional<std::uint64_t> content_length;  // as declared by the response
    // Validators and range of the final response, empty or null when it sent none.
    std::string etag;
    std::string last_modified;
    std::optional<ContentRange> content_range;
};

// A request for the rest of a resource from byte `from` on ("Range: bytes=<from>-"),
// sent with "If-Range: <if_range>" when that is not empty, so that a resource that
// changed since comes whole (200) instead of as a range of the new one.
struct RangeRequest {
    std::uint64_t from = 0;
    std::string if_range;
};

class ResponseListener {
public:
    virtual ~ResponseListener() = default;

    // The final response head, after redirects. Returning false ends the exchange
    // without reading the body; on_finished then reports no failure.
    virtual bool on_head(const ResponseHead& head) = 0;
    // Body bytes in the order received. Returning false ends the exchange without
    // reading further; on_finished then reports no failure (the listener knows why).
    // May throw std::bad_alloc, which fails the exchange as a body failure.
    virtual bool on_body(std::span<const std::uint8_t> bytes) = 0;
    // After each pass of the session in which body bytes arrived for this exchange:
    // everything since the previous call forms one chunk.
    virtual void on_chunk_end() {}
    // Exactly once per exchange, unless the session is stopped first: no value when the
    // exchange ended well (or was declined in on_head), else the user's failure text.
    virtual void on_finished(std::optional<std::string> failure) = 0;
};

class Session {
public:
    // Fails (with "builder error") when libcurl cannot make its handles or the extra
    // CA bundle cannot be read.
    static Result<Session> create(const HttpOptions& options);

    Session(Session&&) noexcept;
    Session& operator=(Session&&) noexcept;
    ~Session();

    // Begins an exchange. An address that cannot be parsed, or whose scheme is not
    // https, fails at once (on_finished is called before start returns) and sends
    // nothing. `max_body_bytes` holds this exchange's body to less than the session's
    // limit (a small file fetched beside a large one); a longer body fails the same way.
    // `range` asks for the rest of the resource (see RangeRequest); it is sent again to
    // each redirect's target.
    void start(Method method, std::string_view url, ResponseListener& listener,
               std::uint64_t max_body_bytes = UINT64_MAX,
               const std::optional<RangeRequest>& range = std::nullopt);

    // Drives every started exchange to its end. Returns false when `stop` was requested
    // first: the exchanges still open are abandoned and their listeners hear nothing
    // more.
    bool run(std::stop_token stop = {});

    struct Exchange;  // one request and its redirects; defined in the source file

private:
    Session(HttpOptions options, MultiHandle multi, std::shared_ptr<const TrustedRoots> roots);

    void follow_or_finish(Exchange& exchange, CURLcode code);
    void finish(Exchange& exchange, std::optional<std::string> failure);
    void fail_expired(std::chrono::steady_clock::time_point now);
    void end_pass();
    bool launch(Exchange& exchange, const std::string& url);
    long poll_timeout_ms(std::chrono::steady_clock::time_point now) const;

    HttpOptions options_;
    MultiHandle multi_;
    // Set when an extra bundle is in use; null for libcurl's default.
    std::shared_ptr<const TrustedRoots> roots_;
    std::vector<std::unique_ptr<Exchange>> exchanges_;  // open exchanges
};

// The roots a session trusts when given an extra bundle: the system roots libcurl was
// built to use (its folder, or else its bundle) and the extra certificates. Fails with
// "builder error" when the extra bundle cannot be read.
Result<TrustedRoots> trusted_roots_with(const std::string& extra_ca_bundle);

}  // namespace marrowfell::http
