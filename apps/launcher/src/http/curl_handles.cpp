#include "http/curl_handles.hpp"

namespace marrowfell::http {

void ensure_curl_initialised() {
    // Never cleaned up: worker threads may still hold handles while the process exits.
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)initialised;
}

EasyHandle make_easy() {
    ensure_curl_initialised();
    return EasyHandle(curl_easy_init());
}

MultiHandle make_multi() {
    ensure_curl_initialised();
    return MultiHandle(curl_multi_init());
}

UrlHandle make_url() {
    ensure_curl_initialised();
    return UrlHandle(curl_url());
}

}  // namespace marrowfell::http
