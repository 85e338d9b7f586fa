// libcurl, opened at run time rather than by the program loader. libcurl brings
// some thirty shared libraries (TLS, Kerberos, LDAP, ...) whose loading and set-up
// is a noticeable part of a start (bench/window_bench.sh measures the start to the
// first frame); linked as usual, all of it would come before main() and so before
// the window. Opened here, it loads with the first network
// call, when the window is up. (Opening it on a worker while the first frame was
// drawn only moved the cost: the software renderer's threads wanted that core.)
//
// The functions are read from the library once, into a table that is never
// changed afterwards; any thread may read it.
#pragma once

#include <curl/curl.h>

namespace marrowfell::http {

// The libcurl functions the launcher calls, each named without its "curl_" prefix.
// One list makes both the table and its lookup, so the two cannot disagree.
#define MARROWFELL_CURL_FUNCTIONS(X) \
    X(global_init)                   \
    X(version_info)                  \
    X(free)                          \
    X(slist_append)                  \
    X(slist_free_all)                \
    X(easy_init)                     \
    X(easy_cleanup)                  \
    X(easy_setopt)                   \
    X(easy_getinfo)                  \
    X(multi_init)                    \
    X(multi_cleanup)                 \
    X(multi_add_handle)              \
    X(multi_remove_handle)           \
    X(multi_perform)                 \
    X(multi_poll)                    \
    X(multi_wakeup)                  \
    X(multi_info_read)               \
    X(url)                           \
    X(url_cleanup)                   \
    X(url_set)                       \
    X(url_get)

// The functions, with libcurl's own signatures.
struct CurlLibrary {
#define MARROWFELL_CURL_FIELD(name) decltype(&::curl_##name) name;
    MARROWFELL_CURL_FUNCTIONS(MARROWFELL_CURL_FIELD)
#undef MARROWFELL_CURL_FIELD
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
