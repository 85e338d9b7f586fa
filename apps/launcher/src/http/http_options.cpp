/*
 * Builds the session's options from compiled-in constants, replacing the struct's defaults.
 */
#include "http/http_options.hpp"

#include "marrowfell/build_settings.hpp"

namespace marrowfell::http {

HttpOptions HttpOptions::from_build_settings() {
    HttpOptions options;
    options.extra_ca_bundle = std::string(build::extra_ca_bundle);
    options.connect_timeout = std::chrono::seconds(build::connect_timeout_s);
    options.stall_timeout = std::chrono::seconds(build::stall_timeout_s);
    // Zero disables Session's overdue check, so a slow but steady download is not cut off.
    options.total_timeout = std::chrono::seconds(0);
    options.max_body_bytes = build::max_build_bytes;
    return options;
}

}  // namespace marrowfell::http
