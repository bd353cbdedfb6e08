/*
 * Builds one account store on the context's database and lends it to the auth and REST routes,
 * which register in turn.
 */
#include "server/backend/BackendModule.h"

#include "server/http/ServerContext.h"

namespace tessaly::server {

BackendModule::BackendModule(ServerContext& context)
    : accounts_(*context.db), auth_(context, accounts_), rest_(context, accounts_) {}

void BackendModule::registerRoutes(Routes& routes) {
  auth_.registerRoutes(routes);
  rest_.registerRoutes(routes);
}

}  // namespace tessaly::server
