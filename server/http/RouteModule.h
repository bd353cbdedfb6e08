#pragma once
// A group of HTTP routes that the server carries (the backend stand-in, the
// crash-report inbox, the analysis routes). Each module registers its own
// handlers, each body route with its own limit (see Routes.h); handlers run
// on the HTTP thread pool, so a module's state must be thread-safe.

#include "server/http/Routes.h"

namespace tessaly::server {

class RouteModule {
 public:
  virtual ~RouteModule() = default;
  // Called once, before the server starts listening.
  virtual void registerRoutes(Routes& routes) = 0;
  // Called once when the server stops, after the last request has finished.
  virtual void shutdown() {}
};

}  // namespace tessaly::server
