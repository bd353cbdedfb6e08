#pragma once
// POST /detect-ai-vocal: whether a vocal looks machine-processed, answered in
// the request itself (no job). Multipart form: one or more "files" parts
// (encoded audio, any format, analysed together) and "access_token"
// (optional; when sent it must be a valid session or the anon key).
//
// Answers 200 with the answer of AiVocalReport.h, 400 {"detail"} for a form
// that is not one or audio that cannot be decoded, 401 for a refused token,
// 413 beyond the body limit, 503 while as many inspections as the server
// runs at once are running.
//
// Threads: the handler runs on the HTTP pool and analyses there.

#include <atomic>
#include <cstddef>

#include "server/backend/Accounts.h"
#include "server/http/RouteModule.h"

namespace tessaly::server {

struct ServerContext;

struct ForensicsOptions {
  std::size_t maxBodyBytes = 256u * 1024 * 1024;  // all parts together
  std::size_t maxParts = 8;                       // a drum kit has five
  int maxConcurrent = 2;
};

class ForensicsModule : public RouteModule {
 public:
  explicit ForensicsModule(ServerContext& context, ForensicsOptions options = {});
  void registerRoutes(Routes& routes) override;

 private:
  ServerContext& context_;
  ForensicsOptions options_;
  Accounts accounts_;
  std::atomic<int> running_{0};
};

}  // namespace tessaly::server
