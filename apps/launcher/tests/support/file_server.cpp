/*
 * Answers requests from an in-memory map and notes each one on the way. The handler runs on server
 * threads while put() and gets() are called from the test, so lock_ guards the map and the list;
 * the counters are atomic and need no lock.
 */
#include "support/file_server.hpp"

namespace marrowfell::testing {

FileServer::FileServer()
    : server_([this](httplib::Server& s) {
          s.Get(R"(/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
              const std::string name = req.matches[1].str();
              const bool signature = name.ends_with(".minisig");
              const bool get = req.method == "GET";
              if (signature) ++signature_requests;
              // httplib also routes HEAD here, hence the method check. Counting precedes the
              // lookup, so a GET answered with 404 counts too.
              if (get && !signature) ++payload_gets;
              const std::lock_guard hold(lock_);
              if (get && !signature) gets_.push_back(name);
              const auto found = files_.find(name);
              if (found == files_.end()) {
                  res.status = 404;
                  return;
              }
              res.set_content(found->second, "application/octet-stream");
          });
      }) {}

void FileServer::put(const std::string& name, std::string bytes) {
    const std::lock_guard hold(lock_);
    files_[name] = std::move(bytes);
}

std::string FileServer::url(std::string_view name) const {
    return server_.url("/" + std::string(name));
}

std::vector<std::string> FileServer::gets() const {
    const std::lock_guard hold(lock_);
    return gets_;
}

}  // namespace marrowfell::testing
