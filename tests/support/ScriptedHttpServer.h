#pragma once
// A real HTTP server on a free loopback port for tests, scripted per case.
// Handlers run on the server's threads; `requests()` is safe to read from
// the test thread.

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessaly::test {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string target;  // path with the query as sent
  std::string body;
  httplib::Headers headers;
  httplib::MultipartFormDataMap files;  // the parts of a multipart form

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class ScriptedHttpServer {
 public:
  // One request per connection: stopping never waits for an idle client.
  ScriptedHttpServer() { server_.set_keep_alive_max_count(1); }
  ~ScriptedHttpServer() { stop(); }

  // Routes `method` `pattern` to `handler`. The request is recorded before
  // the handler answers, so a client that has its answer finds it here.
  void handle(const std::string& method, const std::string& pattern, httplib::Server::Handler handler) {
    auto recorded = [this, handler](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        requests_.push_back({req.method, req.path, req.target, req.body, req.headers, req.files});
      }
      handler(req, res);
    };
    if (method == "GET") server_.Get(pattern, recorded);
    if (method == "POST") server_.Post(pattern, recorded);
    if (method == "PUT") server_.Put(pattern, recorded);
    if (method == "DELETE") server_.Delete(pattern, recorded);
  }

  // Binds a free port and serves on a thread of its own.
  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }

  // The server itself, for routes that need more than a plain handler
  // (requests reaching them are not recorded).
  httplib::Server& raw() { return server_; }

  int port() const { return port_; }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  RecordedRequest lastRequest() const {
    std::lock_guard lock(mutex_);
    return requests_.empty() ? RecordedRequest{} : requests_.back();
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace tessaly::test
