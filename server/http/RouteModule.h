#pragma once
// A group of HTTP routes that the server carries (the backend stand-in, the
// crash-report inbox, the analysis routes). Each module registers its own
// handlers; handlers run on the HTTP thread pool, so a module's state must be
// thread-safe.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace httplib {
class Server;
}

namespace tessaly::server {

// Requests under `pathPrefix` whose declared Content-Length exceeds
// `maxBytes` are answered 413 with `errorBody` before their body is read,
// and the connection closes under the sender. Handlers keep their own,
// smaller limits and answer those cleanly once the body is in; this cut-off
// only keeps absurd uploads out of memory, so set it well above them.
struct BodyLimit {
  std::string pathPrefix;
  std::size_t maxBytes = 0;
  nlohmann::ordered_json errorBody;
};

class RouteModule {
 public:
  virtual ~RouteModule() = default;
  // Called once, before the server starts listening.
  virtual void registerRoutes(httplib::Server& server) = 0;
  // Cut-offs for this module's paths (the server-wide limit is larger).
  virtual std::vector<BodyLimit> bodyLimits() const { return {}; }
  // Called once when the server stops, after the last request has finished.
  virtual void shutdown() {}
};

}  // namespace tessaly::server
