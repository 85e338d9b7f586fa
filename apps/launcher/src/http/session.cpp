#include "http/session.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "http/failure_text.hpp"
#include "http/stall_watch.hpp"
#include "http/url.hpp"

namespace marrowfell::http {

namespace {

using Clock = std::chrono::steady_clock;

// More than this many redirects for one exchange is a failure.
constexpr int kMaxRedirects = 10;
// Receive buffer (libcurl's default is 16 KiB): fewer, larger chunks for big payloads,
// so the window thread gets fewer progress messages to apply. Larger buffers, up to
// libcurl's 10 MiB limit, gain nothing on loopback in bench_transfer.
constexpr long kReceiveBufferBytes = 512 * 1024;
// Fewer body bytes than this within the stall time is a stall: a byte every few
// seconds keeps a connection alive but would never finish a payload.
constexpr std::uint64_t kMinProgressBytes = 1024;
// Longest sleep of the driving loop, so time limits are checked at least this often
// even when libcurl has nothing to wake it for.
constexpr long kMaxPollMs = 1000;

bool is_followed_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The value of header field `name` (lower-case) if `line` is that field, trimmed.
std::optional<std::string_view> field_value(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return std::nullopt;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i]) return std::nullopt;
    }
    std::string_view value = line.substr(name.size() + 1);
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t\r\n");
    if (first == std::string_view::npos || last == std::string_view::npos)
        return std::string_view{};
    return value.substr(first, last - first + 1);
}

Error builder_error() {
    return Error{failure_text(FailureKind::Builder, std::nullopt)};
}

}  // namespace

struct Session::Exchange {
    Exchange(Clock::duration stall_time, std::uint64_t max_body)
        : progress(stall_time, kMinProgressBytes), max_body_bytes(max_body) {}

    ResponseListener* listener = nullptr;
    Method method = Method::Get;
    EasyHandle easy;
    std::string url;  // the current hop, as written back by the URL parser
    int redirects = 0;
    Clock::time_point started;
    // Header lines do not count as progress: a head is a few hundred bytes, so the
    // watch gives it the whole stall time from the request, and a head that trickles
    // ends there. Once the head is in, body bytes count.
    StallWatch progress;
    std::uint64_t max_body_bytes;
    // Where the response stands. A hop starts AwaitingHead (informational heads keep it
    // there); a redirect we follow makes it Redirecting until the next hop starts; the
    // final head makes it Receiving, and our side may end it from there: Declined (the
    // listener wanted nothing more: the exchange ends without a failure) or Refused (a
    // listener failed or the body passed its limit: it ends with the body's failure).
    enum class Phase { AwaitingHead, Redirecting, Receiving, Declined, Refused };
    Phase phase = Phase::AwaitingHead;
    bool head_done() const { return phase != Phase::AwaitingHead && phase != Phase::Redirecting; }
    // Bookkeeping beside the phase: whether the handle is in the multi handle, and
    // whether body bytes arrived in the current pass of the multi loop (a chunk's end
    // is reported once per pass).
    bool in_multi = false;
    bool body_in_pass = false;
    // Per hop:
    std::string location;  // the Location field of the current head, as sent
    std::string etag;
    std::string last_modified;
    std::string content_range;
    SlistHandle request_fields;  // Range and If-Range, when asked for
    // Once the final head is in:
    std::uint64_t body_limit = 0;  // the smaller of max_body_bytes and the declared length
    std::uint64_t body_bytes = 0;

    void clear_fields() {
        location.clear();
        etag.clear();
        last_modified.clear();
        content_range.clear();
    }

    void reset_hop() {
        phase = Phase::AwaitingHead;
        clear_fields();
        progress.restart(Clock::now());
    }
};

namespace {

using Exchange = Session::Exchange;

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        // A new head begins (after an informational one, or on a new hop).
        exchange.phase = Exchange::Phase::AwaitingHead;
        exchange.clear_fields();
        return length;
    }
    if (line != "\r\n" && line != "\n") {
        if (auto value = field_value(line, "location")) {
            exchange.location = *value;
        } else if (auto etag = field_value(line, "etag")) {
            exchange.etag = *etag;
        } else if (auto modified = field_value(line, "last-modified")) {
            exchange.last_modified = *modified;
        } else if (auto range = field_value(line, "content-range")) {
            exchange.content_range = *range;
        }
        return length;
    }

    long status = 0;
    curl().easy_getinfo(exchange.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return length;  // informational; the real head follows
    if (is_followed_redirect(status) && !exchange.location.empty()) {
        // Its body is skipped; the target is checked at the end.
        exchange.phase = Exchange::Phase::Redirecting;
        return length;
    }
    exchange.phase = Exchange::Phase::Receiving;
    exchange.progress.restart(Clock::now());
    curl_off_t declared = -1;
    curl().easy_getinfo(exchange.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    ResponseHead head{status, std::nullopt, exchange.etag, exchange.last_modified,
                      parse_content_range(exchange.content_range)};
    if (declared >= 0) head.content_length = static_cast<std::uint64_t>(declared);
    exchange.body_limit =
        std::min(exchange.max_body_bytes, head.content_length.value_or(UINT64_MAX));
    try {
        if (!exchange.listener->on_head(head)) {
            exchange.phase = Exchange::Phase::Declined;
            return 0;  // ends the transfer without reading the body
        }
    } catch (...) {
        exchange.phase = Exchange::Phase::Refused;
        return 0;
    }
    // A body declared too long would fail anyway; it fails before a byte of it is read.
    if (exchange.method == Method::Get &&
        head.content_length.value_or(0) > exchange.max_body_bytes) {
        exchange.phase = Exchange::Phase::Refused;
        return 0;
    }
    return length;
}

std::size_t on_body_bytes(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    if (exchange.phase != Exchange::Phase::Receiving) return length;  // a redirect's body
    // Past its limit the body ends here, before the listener holds a byte more: an
    // endless body costs at most the limit. (libcurl reads no further than a declared
    // length anyway, and declares none for a chunked body; the count keeps the promise
    // here whatever the library does.)
    if (length > exchange.body_limit - exchange.body_bytes) {
        exchange.phase = Exchange::Phase::Refused;
        return 0;
    }
    exchange.body_bytes += length;
    exchange.progress.add(Clock::now(), length);
    try {
        if (!exchange.listener->on_body({reinterpret_cast<const std::uint8_t*>(data), length})) {
            exchange.phase = Exchange::Phase::Declined;
            return 0;
        }
    } catch (...) {
        exchange.phase = Exchange::Phase::Refused;
        return 0;
    }
    exchange.body_in_pass = true;
    return length;
}

std::string read_whole_file(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    ok = static_cast<bool>(in) || in.eof();
    return text.str();
}

}  // namespace

std::optional<ContentRange> parse_content_range(std::string_view value) {
    constexpr std::string_view kUnit = "bytes ";
    if (!value.starts_with(kUnit)) return std::nullopt;
    value.remove_prefix(kUnit.size());
    const auto number = [](std::string_view text) -> std::optional<std::uint64_t> {
        std::uint64_t parsed = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        if (text.empty() || error != std::errc{} || end != text.data() + text.size())
            return std::nullopt;
        return parsed;
    };
    const std::size_t dash = value.find('-');
    const std::size_t slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    const auto first = number(value.substr(0, dash));
    const auto last = number(value.substr(dash + 1, slash - dash - 1));
    const std::string_view total_text = value.substr(slash + 1);
    const auto total = total_text == "*" ? std::optional<std::uint64_t>{} : number(total_text);
    if (!first || !last || *last < *first || (total_text != "*" && (!total || *last >= *total)))
        return std::nullopt;
    return ContentRange{*first, *last, total};
}

Result<TrustedRoots> trusted_roots_with(const std::string& extra_ca_bundle) {
    bool ok = false;
    std::string extra = read_whole_file(extra_ca_bundle, ok);
    if (!ok || extra.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
        return std::unexpected(builder_error());
    }
    const CurlLibrary* library = curl_library();
    if (library == nullptr) return std::unexpected(builder_error());
    TrustedRoots roots;
    // The roots libcurl was built to trust. Taken from libcurl itself, not from the
    // environment, so nothing at run time can swap them.
    const curl_version_info_data* info = library->version_info(CURLVERSION_NOW);
    std::error_code error;
    if (info != nullptr && info->capath != nullptr &&
        std::filesystem::is_directory(info->capath, error)) {
        roots.system_folder = info->capath;
    } else if (info != nullptr && info->cainfo != nullptr) {
        bool system_ok = false;
        roots.pem = read_whole_file(info->cainfo, system_ok);
        if (!system_ok) roots.pem.clear();
        if (!roots.pem.empty() && roots.pem.back() != '\n') roots.pem += '\n';
    }
    roots.pem += extra;
    return roots;
}

Result<Session> Session::create(const HttpOptions& options) {
    MultiHandle multi = make_multi();
    if (!multi) return std::unexpected(builder_error());
    std::shared_ptr<const TrustedRoots> roots;
    if (!options.extra_ca_bundle.empty()) {
        Result<TrustedRoots> trusted = trusted_roots_with(options.extra_ca_bundle);
        if (!trusted) return std::unexpected(trusted.error());
        roots = std::make_shared<const TrustedRoots>(std::move(*trusted));
    }
    return Session(options, std::move(multi), std::move(roots));
}

Session::Session(HttpOptions options, MultiHandle multi, std::shared_ptr<const TrustedRoots> roots)
    : options_(std::move(options)), multi_(std::move(multi)), roots_(std::move(roots)) {}

Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

Session::~Session() {
    for (const auto& exchange : exchanges_) {
        if (exchange->in_multi) curl().multi_remove_handle(multi_.get(), exchange->easy.get());
    }
}

void Session::start(Method method, std::string_view url, ResponseListener& listener,
                    std::uint64_t max_body_bytes, const std::optional<RangeRequest>& range) {
    std::optional<std::string> written = normalise_url(url);
    if (!written) {
        listener.on_finished(failure_text(FailureKind::Builder, std::nullopt));
        return;
    }
    if (url_scheme(*written) != "https") {
        listener.on_finished(failure_text(FailureKind::Builder, *written));
        return;
    }
    auto exchange = std::make_unique<Exchange>(options_.stall_timeout,
                                               std::min(options_.max_body_bytes, max_body_bytes));
    exchange->listener = &listener;
    exchange->method = method;
    exchange->easy = make_easy();
    exchange->url = *written;
    exchange->started = Clock::now();
    if (!exchange->easy) {
        listener.on_finished(failure_text(FailureKind::Builder, *written));
        return;
    }

    CURL* easy = exchange->easy.get();
    curl().easy_setopt(easy, CURLOPT_PRIVATE, exchange.get());
    if (method == Method::Head) {
        curl().easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        curl().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    // Redirects are followed here, not by libcurl, so that each target is checked
    // before any request reaches it; the protocol lists refuse anything else anyway.
    curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl().easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl().easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl().easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (roots_) {
        curl_blob blob{const_cast<char*>(roots_->pem.data()), roots_->pem.size(), CURL_BLOB_COPY};
        curl().easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
        if (!roots_->system_folder.empty()) {
            curl().easy_setopt(easy, CURLOPT_CAPATH, roots_->system_folder.c_str());
        }
    }
    // Worker threads must not receive signals from libcurl's resolver timeouts.
    curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(
        easy, CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>(std::chrono::milliseconds(options_.connect_timeout).count()));
    curl().easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header_line);
    curl().easy_setopt(easy, CURLOPT_HEADERDATA, exchange.get());
    curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body_bytes);
    curl().easy_setopt(easy, CURLOPT_WRITEDATA, exchange.get());
    if (range) {
        // A validator with a line break would be a header of its own: never sent.
        const bool sendable = range->if_range.find_first_of("\r\n") == std::string::npos;
        const std::string range_field = "Range: bytes=" + std::to_string(range->from) + "-";
        exchange->request_fields.reset(curl().slist_append(nullptr, range_field.c_str()));
        if (exchange->request_fields && sendable && !range->if_range.empty()) {
            // Appending returns null and leaves the list as it was when it fails.
            const std::string if_range = "If-Range: " + range->if_range;
            if (curl().slist_append(exchange->request_fields.get(), if_range.c_str()) == nullptr)
                exchange->request_fields.reset();
        }
        if (!exchange->request_fields) {
            listener.on_finished(failure_text(FailureKind::Builder, *written));
            return;
        }
        curl().easy_setopt(easy, CURLOPT_HTTPHEADER, exchange->request_fields.get());
    }

    Exchange& added = *exchange;
    exchanges_.push_back(std::move(exchange));
    if (!launch(added, added.url)) {
        finish(added, failure_text(FailureKind::Request, added.url));
    }
}

bool Session::launch(Exchange& exchange, const std::string& url) {
    exchange.reset_hop();
    if (curl().easy_setopt(exchange.easy.get(), CURLOPT_URL, url.c_str()) != CURLE_OK) return false;
    if (curl().multi_add_handle(multi_.get(), exchange.easy.get()) != CURLM_OK) return false;
    exchange.in_multi = true;
    return true;
}

void Session::finish(Exchange& exchange, std::optional<std::string> failure) {
    if (exchange.in_multi) {
        curl().multi_remove_handle(multi_.get(), exchange.easy.get());
        exchange.in_multi = false;
    }
    ResponseListener* listener = exchange.listener;
    std::erase_if(exchanges_, [&](const auto& open) { return open.get() == &exchange; });
    listener->on_finished(std::move(failure));
}

void Session::follow_or_finish(Exchange& exchange, CURLcode code) {
    curl().multi_remove_handle(multi_.get(), exchange.easy.get());
    exchange.in_multi = false;

    using Phase = Exchange::Phase;
    if (exchange.phase == Phase::Declined) return finish(exchange, std::nullopt);
    if (exchange.phase == Phase::Refused)
        return finish(exchange, failure_text(FailureKind::Body, {}));
    if (exchange.phase == Phase::Redirecting) {
        // The redirect's head decides; how its body ended does not matter.
        const std::optional<std::string> target = resolve_url(exchange.url, exchange.location);
        if (!target) return finish(exchange, failure_text(FailureKind::Redirect, exchange.url));
        if (++exchange.redirects > kMaxRedirects) {
            return finish(exchange, failure_text(FailureKind::Redirect, exchange.url));
        }
        if (url_scheme(*target) != "https") {
            return finish(exchange, failure_text(FailureKind::Builder, *target));
        }
        exchange.url = *target;
        if (!launch(exchange, exchange.url)) {
            finish(exchange, failure_text(FailureKind::Request, exchange.url));
        }
        return;
    }
    if (code == CURLE_OK && exchange.head_done()) return finish(exchange, std::nullopt);

    const FailureKind kind =
        code == CURLE_OK ? FailureKind::Request : classify(code, exchange.head_done());
    if (kind == FailureKind::Body) return finish(exchange, failure_text(kind, std::nullopt));
    finish(exchange, failure_text(kind, exchange.url));
}

void Session::end_pass() {
    // Collect first: a listener call must not see the list change under it.
    std::vector<Exchange*> with_body;
    for (const auto& exchange : exchanges_) {
        if (exchange->body_in_pass) with_body.push_back(exchange.get());
    }
    for (Exchange* exchange : with_body) {
        exchange->body_in_pass = false;
        exchange->listener->on_chunk_end();
    }
}

void Session::fail_expired(Clock::time_point now) {
    std::vector<Exchange*> expired;
    for (const auto& exchange : exchanges_) {
        const bool stalled = now >= exchange->progress.deadline();
        const bool overdue =
            options_.total_timeout.count() > 0 && now - exchange->started >= options_.total_timeout;
        if (stalled || overdue) expired.push_back(exchange.get());
    }
    for (Exchange* exchange : expired) {
        if (exchange->head_done()) {
            finish(*exchange, failure_text(FailureKind::Body, std::nullopt));
        } else {
            finish(*exchange, failure_text(FailureKind::Request, exchange->url));
        }
    }
}

long Session::poll_timeout_ms(Clock::time_point now) const {
    Clock::duration wait = std::chrono::milliseconds(kMaxPollMs);
    for (const auto& exchange : exchanges_) {
        wait = std::min(wait, exchange->progress.deadline() - now);
        if (options_.total_timeout.count() > 0) {
            wait = std::min(wait, exchange->started + options_.total_timeout - now);
        }
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return std::clamp<long>(static_cast<long>(ms), 1, kMaxPollMs);
}

bool Session::run(std::stop_token stop) {
    CURLM* multi = multi_.get();
    const std::stop_callback wake(stop, [multi] { curl().multi_wakeup(multi); });
    while (!exchanges_.empty()) {
        if (stop.stop_requested()) {
            for (const auto& exchange : exchanges_) {
                if (exchange->in_multi) curl().multi_remove_handle(multi, exchange->easy.get());
            }
            exchanges_.clear();
            return false;
        }
        int running = 0;
        const CURLMcode performed = curl().multi_perform(multi, &running);
        end_pass();
        int queued = 0;
        while (CURLMsg* message = curl().multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            Exchange* exchange = nullptr;
            curl().easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &exchange);
            const CURLcode code = message->data.result;
            if (exchange != nullptr) follow_or_finish(*exchange, code);
        }
        if (performed != CURLM_OK) {
            // The multi handle itself broke (out of memory): nothing can progress.
            while (!exchanges_.empty()) {
                Exchange& exchange = *exchanges_.front();
                finish(exchange, exchange.head_done()
                                     ? failure_text(FailureKind::Body, std::nullopt)
                                     : failure_text(FailureKind::Request, exchange.url));
            }
            break;
        }
        fail_expired(Clock::now());
        if (exchanges_.empty()) break;
        curl().multi_poll(multi, nullptr, 0, static_cast<int>(poll_timeout_ms(Clock::now())),
                          nullptr);
    }
    return true;
}

}  // namespace marrowfell::http
