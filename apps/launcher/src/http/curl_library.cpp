#include "http/curl_library.hpp"

#include <dlfcn.h>

#include <optional>

namespace marrowfell::http {
namespace {

// The soname of libcurl's current ABI, which every libcurl 7 and 8 keeps.
constexpr const char* kLibraryName = "libcurl.so.4";

template <class Function>
bool find(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

std::optional<CurlLibrary> open_library() {
    void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::nullopt;
    CurlLibrary f{};
    const bool complete =
        find(library, "curl_global_init", f.global_init) &&
        find(library, "curl_version_info", f.version_info) && find(library, "curl_free", f.free) &&
        find(library, "curl_slist_free_all", f.slist_free_all) &&
        find(library, "curl_easy_init", f.easy_init) &&
        find(library, "curl_easy_cleanup", f.easy_cleanup) &&
        find(library, "curl_easy_setopt", f.easy_setopt) &&
        find(library, "curl_easy_getinfo", f.easy_getinfo) &&
        find(library, "curl_multi_init", f.multi_init) &&
        find(library, "curl_multi_cleanup", f.multi_cleanup) &&
        find(library, "curl_multi_add_handle", f.multi_add_handle) &&
        find(library, "curl_multi_remove_handle", f.multi_remove_handle) &&
        find(library, "curl_multi_perform", f.multi_perform) &&
        find(library, "curl_multi_poll", f.multi_poll) &&
        find(library, "curl_multi_wakeup", f.multi_wakeup) &&
        find(library, "curl_multi_info_read", f.multi_info_read) &&
        find(library, "curl_url", f.url) && find(library, "curl_url_cleanup", f.url_cleanup) &&
        find(library, "curl_url_set", f.url_set) && find(library, "curl_url_get", f.url_get);
    // A library without every function is an old one: it is left open, unused.
    if (!complete || f.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return std::nullopt;
    return f;
}

}  // namespace

const CurlLibrary* curl_library() {
    // C++ runs this initialisation once even when threads race, and makes the
    // others wait for it; libcurl's global set-up must not run twice or at once.
    static const std::optional<CurlLibrary> library = open_library();
    return library ? &*library : nullptr;
}

const CurlLibrary& curl() {
    return *curl_library();
}

}  // namespace marrowfell::http
