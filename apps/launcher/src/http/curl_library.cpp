#include "http/curl_library.hpp"

#include <optional>

#include "platform/shared_library.hpp"

namespace marrowfell::http {
namespace {

std::optional<CurlLibrary> open_library() {
    void* library = platform::open_shared_library(platform::curl_library_name());
    if (library == nullptr) return std::nullopt;
    CurlLibrary f{};
#define MARROWFELL_CURL_FIND(name) platform::find_function(library, "curl_" #name, f.name)&&
    const bool complete = MARROWFELL_CURL_FUNCTIONS(MARROWFELL_CURL_FIND) true;
#undef MARROWFELL_CURL_FIND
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
