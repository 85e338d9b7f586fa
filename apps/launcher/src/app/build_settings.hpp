// The values fixed when an executable is built (CONTRIBUTING.md's build settings).
//
// The core libraries never see them: each executable links, last, one small object
// made by the build from cmake/build_settings.cpp.in, which defines this_build(). The
// production launcher and each launcher for the local CDN link their own, over the
// same compiled core. Only main and the context it builds read them; everything below
// takes what it needs as parameters. Plain values, immutable, any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace marrowfell::app {

struct BuildSettings {
    std::string_view cdn_url;       // https, no trailing slash
    std::string_view eula_url;      // the page linked from the first screen
    std::string_view bundle_id;     // reverse-DNS identifier (shortcut names)
    std::string_view version;       // the launcher's own version
    std::string_view platform_key;  // the manifest entry this build downloads
    std::int64_t connect_timeout_s = 0;
    std::int64_t stall_timeout_s = 0;
    std::int64_t check_timeout_s = 0;
    std::string_view extra_ca_bundle;  // empty: the system's roots only
    std::uint64_t max_build_bytes = 0;
    std::uint32_t transfer_retries = 0;  // resumed attempts after a broken transfer
    // Empty: releases are not checked; else the base64 line of a minisign public key.
    std::string_view release_public_key;
};

// The settings this executable was built with. Defined in the generated object the
// executable links; a program that links none fails to link, by design.
BuildSettings this_build();

}  // namespace marrowfell::app
