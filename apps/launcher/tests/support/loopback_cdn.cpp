/*
 * Serves named answers over TLS to a client under test and keeps a record of what it asked for.
 * One catch-all GET route passes each request to serve(), which under the lock updates the records
 * and copies the stored Answer, then has respond() turn that copy into an httplib response. The
 * functions that make an Answer build on one another, each setting just the fields its case needs,
 * and respond() picks the case by location first and framing second. Methods that change the
 * answers or read the records take the same lock, so a test can call them while requests are in
 * flight.
 */
#include "support/loopback_cdn.hpp"

#include <optional>
#include <utility>

namespace marrowfell::testing {
namespace {

bool is_signature(std::string_view name) {
    return name.ends_with(".minisig");
}

// The query as the client wrote it: httplib splits the decoded parameters into a map,
// which would hide their order and spelling.
std::string query_of(const std::string& target) {
    // "/a?x=1&y=2" gives "x=1&y=2". A target without '?' and one that ends in '?' both give an
    // empty string, and a second '?' stays part of the query.
    const std::size_t mark = target.find('?');
    return mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

void respond(const Answer& answer, httplib::Response& res) {
    res.status = answer.status;
    // A location takes precedence over the framing, so a redirect sends neither the body nor the
    // content type of its Answer.
    if (!answer.location.empty()) {
        res.set_redirect(answer.location, answer.status);
        return;
    }
    switch (answer.framing) {
        case Answer::Framing::Sized:
            // Skipped only when both are empty. An empty file still gets its Content-Type, because
            // file() defaults to application/octet-stream.
            if (!answer.body.empty() || !answer.content_type.empty())
                res.set_content(answer.body, answer.content_type);
            return;
        case Answer::Framing::Chunked:
            // The provider holds its own copy of the body, because httplib calls it after this
            // function has returned and serve()'s local Answer is gone. For a 5-byte body the call
            // at offset 0 writes all 5 bytes, and the call at offset 5 ends the chunked body with
            // done().
            res.set_chunked_content_provider(
                answer.content_type,
                [body = answer.body](std::size_t offset, httplib::DataSink& sink) {
                    if (offset < body.size()) {
                        sink.write(body.data() + offset, body.size() - offset);
                    } else {
                        sink.done();
                    }
                    return true;
                });
            return;
        case Answer::Framing::BreaksOff:
            respond_then_drop(res, answer.declared, answer.body, answer.content_type.c_str());
            return;
    }
}

}  // namespace

Answer Answer::file(std::string bytes, std::string content_type) {
    Answer made;
    made.body = std::move(bytes);
    made.content_type = std::move(content_type);
    return made;
}

Answer Answer::status_only(int code) {
    Answer made;
    made.status = code;
    return made;
}

Answer Answer::status_with(int code, std::string body, std::string content_type) {
    Answer made = file(std::move(body), std::move(content_type));
    made.status = code;
    return made;
}

Answer Answer::redirect(std::string location, int code) {
    Answer made = status_only(code);
    made.location = std::move(location);
    return made;
}

Answer Answer::unsized(std::string bytes, std::string content_type) {
    Answer made = file(std::move(bytes), std::move(content_type));
    made.framing = Framing::Chunked;
    return made;
}

Answer Answer::breaking_off(std::size_t declared, std::string prefix, std::string content_type) {
    Answer made = file(std::move(prefix), std::move(content_type));
    made.framing = Framing::BreaksOff;
    made.declared = declared;
    return made;
}

LoopbackCdn::LoopbackCdn(ServerIdentity identity)
    : server_(
          [this](httplib::Server& s) {
              // The capture takes what follows the first slash, so /a/b.zip is looked up as
              // "a/b.zip". httplib sends HEAD requests to Get handlers too, which is why serve()
              // looks at the method.
              s.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
                  serve(req, res);
              });
          },
          identity) {}

void LoopbackCdn::serve(const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1].str();
    std::optional<Answer> answer;
    {
        const std::lock_guard hold(lock_);
        // Counted before the lookup, so that a request answered with 404 is in the records as
        // well.
        ++requests_[name];
        queries_[name] = query_of(req.target);
        if (req.method == "GET" && !is_signature(name)) gets_.push_back(name);
        const auto found = answers_.find(name);
        if (found != answers_.end()) answer = found->second;
    }
    // Written outside the lock: a large body must not hold up the other connections.
    if (answer) {
        respond(*answer, res);
    } else {
        res.status = 404;
    }
}

void LoopbackCdn::put(const std::string& name, std::string bytes, std::string content_type) {
    put(name, Answer::file(std::move(bytes), std::move(content_type)));
}

void LoopbackCdn::put(const std::string& name, Answer answer) {
    const std::lock_guard hold(lock_);
    // Replaces an earlier answer for the name, where a plain insert would keep the old one. The
    // counts for the name carry on across the change.
    answers_.insert_or_assign(name, std::move(answer));
}

void LoopbackCdn::remove(const std::string& name) {
    const std::lock_guard hold(lock_);
    answers_.erase(name);
}

std::string LoopbackCdn::url(std::string_view name) const {
    return server_.url("/" + std::string(name));
}

int LoopbackCdn::requests(const std::string& name) const {
    const std::lock_guard hold(lock_);
    const auto found = requests_.find(name);
    // Looked up with find, since operator[] would add an entry for a name that was merely asked
    // about.
    return found == requests_.end() ? 0 : found->second;
}

int LoopbackCdn::signature_requests() const {
    const std::lock_guard hold(lock_);
    int total = 0;
    for (const auto& [name, count] : requests_) {
        // Two requests for "a.minisig" and one for "b.minisig" give 3; requests for "a" itself add
        // nothing.
        if (is_signature(name)) total += count;
    }
    return total;
}

std::string LoopbackCdn::last_query(const std::string& name) const {
    const std::lock_guard hold(lock_);
    const auto found = queries_.find(name);
    return found == queries_.end() ? std::string() : found->second;
}

std::vector<std::string> LoopbackCdn::gets() const {
    const std::lock_guard hold(lock_);
    // The copy is made under the lock, so the caller can walk it while further requests are being
    // recorded.
    return gets_;
}

}  // namespace marrowfell::testing
