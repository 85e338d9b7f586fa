/*
 * Sorts a libcurl result into the stage that failed, then words that stage as one line for the
 * user.
 */
#include "http/failure_text.hpp"

namespace marrowfell::http {

std::string failure_text(FailureKind kind, std::optional<std::string_view> url) {
    std::string text;
    switch (kind) {
        case FailureKind::Builder:
            text = "builder error";
            break;
        case FailureKind::Request:
            text = "error sending request";
            break;
        case FailureKind::Redirect:
            text = "error following redirect";
            break;
        case FailureKind::Body:
            return "error decoding response body";
    }
    // Only nullopt omits the address; a present but empty one still gives " for url ()".
    if (url) {
        text += " for url (";
        text += *url;
        text += ')';
    }
    return text;
}

FailureKind classify(CURLcode code, bool head_received) {
    switch (code) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return FailureKind::Builder;
        case CURLE_TOO_MANY_REDIRECTS:
            return FailureKind::Redirect;
        default:
            // Other codes name no stage, so the head decides: CURLE_OPERATION_TIMEDOUT is Request
            // before it, Body after.
            return head_received ? FailureKind::Body : FailureKind::Request;
    }
}

}  // namespace marrowfell::http
