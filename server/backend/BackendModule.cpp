#include "server/backend/BackendModule.h"

#include "server/http/ServerContext.h"

namespace tessaly::server {

BackendModule::BackendModule(ServerContext& context)
    : accounts_(*context.db), auth_(context, accounts_), rest_(context, accounts_) {}

void BackendModule::registerRoutes(httplib::Server& server) {
  auth_.registerRoutes(server);
  rest_.registerRoutes(server);
}

std::vector<BodyLimit> BackendModule::bodyLimits() const {
  return {
      {"/auth/v1/",
       16 * kMaxAuthBodyBytes,
       {{"code", "request_too_large"}, {"message", "Request body too large"}}},
      {"/rest/v1/",
       16 * kMaxRestBodyBytes,
       {{"code", "PGRST413"}, {"message", "Payload Too Large"}, {"details", nullptr}, {"hint", nullptr}}}};
}

}  // namespace tessaly::server
