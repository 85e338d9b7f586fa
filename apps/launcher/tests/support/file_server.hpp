// Named files over HTTPS on loopback, as a CDN serves a release folder: the test puts
// files in, a GET or HEAD of /<name> answers with one (404 for a name not put), and the
// server counts and records what was asked for. Handlers run on the server's threads:
// put(), the counters and gets() are synchronised. Test thread owns the object.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/tls_fixture.hpp"

namespace marrowfell::testing {

class FileServer {
public:
    FileServer();

    void put(const std::string& name, std::string bytes);
    std::string url(std::string_view name) const;
    // Names of the files fetched with GET, in order, signatures (".minisig") left out.
    std::vector<std::string> gets() const;

    std::atomic<int> signature_requests{0};  // of any method
    std::atomic<int> payload_gets{0};        // GETs of anything but a signature

private:
    mutable std::mutex lock_;
    std::map<std::string, std::string> files_;
    std::vector<std::string> gets_;
    TlsServer server_;  // last: its handlers use the members above
};

}  // namespace marrowfell::testing
