// The one-line texts the user sees when an HTTP exchange fails, and the address form
// they quote. The words are fixed; the cause behind them is never shown.
// Pure functions, any thread.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

namespace marrowfell::http {

enum class FailureKind {
    Builder,   // "builder error": unusable address, or any scheme but https
    Request,   // "error sending request": no connection, TLS failure, no response head
    Redirect,  // "error following redirect": too many redirects
    Body,      // "error decoding response body": anything after the head
};

// "<words>" + " for url (<url>)" when a url is given. The body failure never takes one.
std::string failure_text(FailureKind kind, std::optional<std::string_view> url);

// What a failed libcurl transfer means, given whether the final response head had
// arrived. Expired time limits fall under the stage they interrupted.
FailureKind classify(CURLcode code, bool head_received);

}  // namespace marrowfell::http
