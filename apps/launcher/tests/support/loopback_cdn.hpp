// A CDN over HTTPS on loopback, as the launcher meets one: a release folder of named
// files, some of which answer as a broken or misconfigured CDN would. The test puts
// a file or an Answer under a name; a GET or HEAD of /<name> (query ignored) gets it,
// and a name never put, or removed, answers 404. Every request is counted by name, its
// query kept, and the GETs recorded in order.
//
// The test thread owns the object and may change the answers while it runs. Handlers
// run on the server's threads: the answers and the records are behind one lock, and
// each request works on its own copy of its answer, so a put during a transfer never
// changes the body that transfer is sending. Destroying the object stops the server.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/tls_fixture.hpp"

namespace marrowfell::testing {

// What a name answers with, made by the functions below: a file, or one of the ways a
// CDN or what stands in front of it answers instead.
struct Answer {
    enum class Framing {
        Sized,      // Content-Length, then the whole body
        Chunked,    // the whole body, with no length said beforehand
        BreaksOff,  // Content-Length `declared`, then the body, then the connection drops
    };

    int status = 200;
    std::string body;
    std::string content_type;  // empty, with an empty body: no body and no type are sent
    std::string location;      // a redirect when set
    Framing framing = Framing::Sized;
    std::size_t declared = 0;

    static Answer file(std::string bytes, std::string content_type = "application/octet-stream");
    // No body and no type, as a 204 or 304 comes.
    static Answer status_only(int code);
    static Answer status_with(int code, std::string body, std::string content_type);
    // `location` is a path on this server or a whole address elsewhere.
    static Answer redirect(std::string location, int code);
    static Answer unsized(std::string bytes, std::string content_type = "application/octet-stream");
    // A body that breaks off after `prefix` of the `declared` bytes it announced.
    static Answer breaking_off(std::size_t declared, std::string prefix,
                               std::string content_type = "application/octet-stream");
};

class LoopbackCdn {
public:
    explicit LoopbackCdn(ServerIdentity identity = ServerIdentity::Trusted);

    void put(const std::string& name, std::string bytes,
             std::string content_type = "application/octet-stream");
    void put(const std::string& name, Answer answer);
    void remove(const std::string& name);

    // "https://127.0.0.1:PORT", the root a launcher is configured with.
    std::string base_url() const { return server_.url(""); }
    std::string url(std::string_view name) const;

    // Requests for `name` of any method, whether it was there or not.
    int requests(const std::string& name) const;
    // Requests of any method for every name that ends in ".minisig".
    int signature_requests() const;
    // The query of the last request for `name`, without its '?'; empty when none.
    std::string last_query(const std::string& name) const;
    // Names fetched with GET, in order, signatures (".minisig") left out.
    std::vector<std::string> gets() const;

private:
    void serve(const httplib::Request& req, httplib::Response& res);

    mutable std::mutex lock_;
    std::map<std::string, Answer> answers_;
    std::map<std::string, int> requests_;
    std::map<std::string, std::string> queries_;
    std::vector<std::string> gets_;
    TlsServer server_;  // last: its handlers use the members above
};

}  // namespace marrowfell::testing
