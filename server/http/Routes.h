#pragma once
// Where route modules register their handlers. Every route that takes a body
// states the most it takes; the server holds each request to its route's
// limit while the body arrives (declared lengths are refused before it is
// read), and answers a request beyond it 413 with the route's `errorBody`.
//
// Threads: registration happens once, before the server starts; lookups run
// on the HTTP pool and only read.

#include <nlohmann/json.hpp>

#include <httplib.h>

#include <cstddef>
#include <deque>
#include <regex>
#include <string>

namespace tessaly::server {

struct BodyLimit {
  std::size_t maxBytes = 0;  // as it arrives: chunk framing and multipart headers count
  nlohmann::ordered_json errorBody;
};

class Routes {
 public:
  using Handler = httplib::Server::Handler;
  // Reads the body itself, as it arrives (uploads streamed to disk).
  using StreamingHandler = httplib::Server::HandlerWithContentReader;

  struct Route {
    std::string method;
    std::regex pattern;
    BodyLimit limit;
  };

  explicit Routes(httplib::Server& server) : server_(server) {}

  // Patterns are httplib's: regular expressions matched against the path.
  void get(const std::string& pattern, Handler handler);
  void post(const std::string& pattern, const BodyLimit& limit, Handler handler);
  void post(const std::string& pattern, const BodyLimit& limit, StreamingHandler handler);
  void put(const std::string& pattern, const BodyLimit& limit, Handler handler);
  void patch(const std::string& pattern, const BodyLimit& limit, Handler handler);
  void del(const std::string& pattern, const BodyLimit& limit, Handler handler);

  // The route that serves `method` on `path` (HEAD is served by GET routes);
  // nullptr when none does.
  const Route* find(const std::string& method, const std::string& path) const;
  std::size_t largestBodyLimit() const;

 private:
  const Route& add(const std::string& method, const std::string& pattern, const BodyLimit& limit);

  httplib::Server& server_;
  std::deque<Route> routes_;  // deque: handlers keep references to their entries
};

// True when the request announces a body (a length above zero, or chunks).
bool announcesBody(const httplib::Request& req);

}  // namespace tessaly::server
