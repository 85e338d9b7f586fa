// libcurl, opened at run time rather than by the program loader. libcurl brings
// some thirty shared libraries (TLS, Kerberos, LDAP, ...) whose loading and set-up
// took 16 ms on the test machine; linked as usual, all of it would come before
// main() and so before the window. Opened here, it loads with the first network
// call, when the window is up. (Opening it on a worker while the first frame was
// drawn only moved the cost: the software renderer's threads wanted that core.)
//
// The functions are read from the library once, into a table that is never
// changed afterwards; any thread may read it.
#pragma once

#include <curl/curl.h>

namespace marrowfell::http {

// The libcurl functions the launcher calls, with libcurl's own signatures.
struct CurlLibrary {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_version_info) version_info;
    decltype(&::curl_free) free;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_wakeup) multi_wakeup;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
};

// Opens libcurl and runs its process-wide set-up (curl_global_init) on the first
// call; a thread that calls meanwhile waits for it. Null when the library cannot
// be opened or lacks one of the functions; the callers then fail as when libcurl
// cannot make a handle. Never closed: worker threads may hold handles until the
// process exits.
const CurlLibrary* curl_library();

// The table, for code that already holds a handle made through it (so the
// library is open).
const CurlLibrary& curl();

}  // namespace marrowfell::http
