#pragma once
// The route modules every tessaly-server carries. The executable and the
// tests both start the server through this, so they serve the same routes.

namespace tessaly::server {

class ServerApp;

void addStandardModules(ServerApp& app);

}  // namespace tessaly::server
