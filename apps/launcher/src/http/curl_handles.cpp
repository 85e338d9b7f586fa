/*
 * Makes each curl handle through the library object that curl_library() returns, wrapping the raw
 * result at once.
 */
#include "http/curl_handles.hpp"

namespace marrowfell::http {

EasyHandle make_easy() {
    const CurlLibrary* library = curl_library();
    // With no library the wrapper holds null, so callers must test for that.
    return EasyHandle(library != nullptr ? library->easy_init() : nullptr);
}

MultiHandle make_multi() {
    const CurlLibrary* library = curl_library();
    return MultiHandle(library != nullptr ? library->multi_init() : nullptr);
}

UrlHandle make_url() {
    const CurlLibrary* library = curl_library();
    return UrlHandle(library != nullptr ? library->url() : nullptr);
}

}  // namespace marrowfell::http
