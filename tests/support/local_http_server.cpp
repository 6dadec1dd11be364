/*
 * Serves HTTP on a loopback port for tests. The constructor binds a port that the system picks and
 * listens on its own thread. A single handler serves GET and POST: it records each request, then
 * answers with a redirect, a set body, "ok" for a POST, or 404. The tables of answers and
 * redirects and the list of requests are shared under mu_. Each new request signals arrived_ for
 * WaitForRequests.
 */
#include "support/local_http_server.h"

#include "support/sockets.h"

namespace voxhall::testing {

LocalHttpServer::LocalHttpServer() {
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    // Record takes mu_ itself, so it runs before the lock here; std::mutex cannot be locked twice.
    Record(request);
    std::lock_guard<std::mutex> lock(mu_);
    // A redirect wins over a set answer for the same path.
    if (auto to = redirects_.find(request.path); to != redirects_.end()) {
      response.set_redirect(to->second);
    } else if (auto body = answers_.find(request.path); body != answers_.end()) {
      response.set_content(body->second, "text/html");
    } else if (request.method == "POST") {
      response.set_content("ok", "text/plain");
    } else {
      response.status = 404;
    }
  };
  server_.Get(".*", handler);
  server_.Post(".*", handler);
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

LocalHttpServer::~LocalHttpServer() {
  server_.stop();
  thread_.join();
}

std::string LocalHttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LocalHttpServer::Answer(const std::string& path, const std::string& body) {
  std::lock_guard<std::mutex> lock(mu_);
  answers_[path] = body;
}

void LocalHttpServer::Redirect(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> lock(mu_);
  redirects_[from] = to;
}

void LocalHttpServer::Record(const httplib::Request& request) {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.push_back(RecordedRequest{request.method, request.path,
                                      request.get_header_value("Content-Type"), request.body});
  // Waiters wake here and check the count again.
  arrived_.notify_all();
}

std::vector<RecordedRequest> LocalHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

bool LocalHttpServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  // Returns false if fewer than count requests arrived before the timeout.
  return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

std::string RefusingUrl(const std::string& path) {
  // A port that was free a moment ago and has nobody listening on it.
  return "http://127.0.0.1:" + std::to_string(FreeLoopbackPort(SOCK_STREAM)) + path;
}

}  // namespace voxhall::testing
