// Owning wrappers for libcurl's C handles, so every handle is released exactly once
// on every path. Each wrapper is a unique_ptr: move-only, owned by one object, used by
// one thread at a time (libcurl's own rule for easy and multi handles).
//
// libcurl's process-wide initialisation runs once, before the first handle is made,
// from a function-local static (C++ guarantees one initialisation even when threads
// race). This build of libcurl would tolerate concurrent calls, but older ones do not,
// and curl_easy_init() would otherwise initialise lazily and without that guarantee.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace marrowfell::http {

void ensure_curl_initialised();

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlFreeDeleter {
    void operator()(char* text) const { curl_free(text); }
};

using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using SlistHandle = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using CurlString = std::unique_ptr<char, CurlFreeDeleter>;  // text allocated by libcurl

// Null when libcurl is out of memory.
EasyHandle make_easy();
MultiHandle make_multi();
UrlHandle make_url();

}  // namespace marrowfell::http
