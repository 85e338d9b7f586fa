// What a caller may choose about the HTTP layer: one extra trusted authority, the time
// limits and the largest body accepted. Everything else (https only, verification,
// redirect limit, no headers of our own) is fixed policy in the session. Plain value,
// any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace marrowfell::http {

struct HttpOptions {
    // A PEM file whose certificates are trusted in addition to the system's roots;
    // empty for the system's roots only. Read when a session is made.
    std::string extra_ca_bundle;
    // Limit on connecting (TCP and TLS handshake) to one server.
    std::chrono::seconds connect_timeout{15};
    // Limit on stalling: the response head must be in within this time of its request,
    // and the body must bring at least 1 KiB in any span of this length; otherwise the
    // exchange ends.
    std::chrono::seconds stall_timeout{60};
    // Limit on one whole exchange, redirects included; 0 for none.
    std::chrono::seconds total_timeout{0};

    // Largest response body accepted, in bytes. A body is also held to the length its
    // response declares; a longer body, or a declared length above this, fails as a body
    // failure. The bytes are counted as they arrive: nothing is reserved from a claim.
    std::uint64_t max_body_bytes = std::uint64_t{2} << 30;
};

}  // namespace marrowfell::http
