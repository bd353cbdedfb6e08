#include "server/http/ServerContext.h"

#include <sys/stat.h>

#include "server/store/BackendSchema.h"

namespace tessaly::server {

std::unique_ptr<ServerContext> openServerContext(const ServerOptions& options) {
  auto context = std::make_unique<ServerContext>();
  context->options = options;
  context->dataFolder.root = options.dataDir;
  prepareDataFolder(context->dataFolder);
  context->db = Database::open(context->dataFolder.databaseFile());
  createBackendSchema(*context->db);
  // The folder is owner-only already; the file is too, in case it is copied out.
  ::chmod(context->dataFolder.databaseFile().c_str(), 0600);
  LoadedSecrets loaded = loadOrCreateSecrets(context->dataFolder.secretsFile());
  context->secrets = std::move(loaded.secrets);
  context->secretsCreated = loaded.created;
  return context;
}

}  // namespace tessaly::server
