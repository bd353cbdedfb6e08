#pragma once
// The hosted-backend stand-in as one route module: /auth/v1 and /rest/v1.

#include <memory>

#include "server/backend/Accounts.h"
#include "server/backend/AuthRoutes.h"
#include "server/backend/RestRoutes.h"
#include "server/http/RouteModule.h"

namespace tessaly::server {

struct ServerContext;

class BackendModule : public RouteModule {
 public:
  explicit BackendModule(ServerContext& context);
  void registerRoutes(Routes& routes) override;

 private:
  Accounts accounts_;
  AuthRoutes auth_;
  RestRoutes rest_;
};

}  // namespace tessaly::server
