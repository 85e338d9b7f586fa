#include "http/url.hpp"

#include "http/curl_handles.hpp"

namespace marrowfell::http {
namespace {

bool set_url(CURLU* parsed, std::string_view url) {
    const std::string text(url);
    // Any scheme parses, so that an http:// address is still quoted back to the user.
    return curl().url_set(parsed, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) ==
           CURLUE_OK;
}

std::optional<std::string> written(CURLU* parsed) {
    // Host names compare without case; libcurl keeps the case it was given.
    char* host = nullptr;
    if (curl().url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        const CurlString owned_host(host);
        std::string lower(owned_host.get());
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        if (curl().url_set(parsed, CURLUPART_HOST, lower.c_str(), 0) != CURLUE_OK) {
            return std::nullopt;
        }
    }
    char* text = nullptr;
    if (curl().url_get(parsed, CURLUPART_URL, &text, CURLU_NO_DEFAULT_PORT) != CURLUE_OK) {
        return std::nullopt;
    }
    const CurlString owned(text);
    return std::string(owned.get());
}

}  // namespace

std::optional<std::string> normalise_url(std::string_view url) {
    const UrlHandle parsed = make_url();
    if (!parsed || !set_url(parsed.get(), url)) return std::nullopt;
    return written(parsed.get());
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
    const UrlHandle parsed = make_url();
    // Setting a relative URL on a handle that holds one resolves it against that one.
    if (!parsed || !set_url(parsed.get(), base) || !set_url(parsed.get(), reference)) {
        return std::nullopt;
    }
    return written(parsed.get());
}

std::string url_scheme(std::string_view written_url) {
    const auto colon = written_url.find(':');
    return std::string(written_url.substr(0, colon == std::string_view::npos ? 0 : colon));
}

}  // namespace marrowfell::http
