#include "server/backend/BackendModule.h"

#include "server/http/ServerContext.h"

namespace tessaly::server {

BackendModule::BackendModule(ServerContext& context)
    : accounts_(*context.db), auth_(context, accounts_), rest_(context, accounts_) {}

void BackendModule::registerRoutes(httplib::Server& server) {
  auth_.registerRoutes(server);
  rest_.registerRoutes(server);
}

}  // namespace tessaly::server
