// What a caller may choose about the HTTP layer: one extra trusted authority and the
// time limits. Everything else (https only, verification, redirect limit, no headers
// of our own) is fixed policy in the session. Plain value, any thread.
#pragma once

#include <chrono>
#include <string>

namespace marrowfell::http {

struct HttpOptions {
    // A PEM file whose certificates are trusted in addition to the system's roots;
    // empty for the system's roots only. Read when a session is made.
    std::string extra_ca_bundle;
    // Limit on connecting (TCP and TLS handshake) to one server.
    std::chrono::seconds connect_timeout{15};
    // Limit on silence: no byte of the response (head or body) for this long ends
    // the exchange.
    std::chrono::seconds stall_timeout{60};
    // Limit on one whole exchange, redirects included; 0 for none.
    std::chrono::seconds total_timeout{0};

    // The values fixed when the launcher was built; total_timeout stays 0 (the update
    // check applies its own limit).
    static HttpOptions from_build_settings();
};

}  // namespace marrowfell::http
