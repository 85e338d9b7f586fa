// Owning wrappers for libcurl's C handles, so every handle is released exactly once
// on every path. Each wrapper is a unique_ptr: move-only, owned by one object, used by
// one thread at a time (libcurl's own rule for easy and multi handles).
//
// The library is opened, and its process-wide initialisation run, before the first
// handle is made (see curl_library.hpp).
#pragma once

#include <curl/curl.h>

#include <memory>

#include "http/curl_library.hpp"

namespace marrowfell::http {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl().multi_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl().url_cleanup(url); }
};
struct CurlFreeDeleter {
    void operator()(char* text) const { curl().free(text); }
};

using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using SlistHandle = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using CurlString = std::unique_ptr<char, CurlFreeDeleter>;  // text allocated by libcurl

// Null when libcurl cannot be opened or is out of memory.
EasyHandle make_easy();
MultiHandle make_multi();
UrlHandle make_url();

}  // namespace marrowfell::http
