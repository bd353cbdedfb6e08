#include "server/http/StandardModules.h"

#include "server/backend/BackendModule.h"
#include "server/crash/CrashReportModule.h"
#include "server/http/ServerApp.h"
#include "server/jobs/AnalysisModule.h"

namespace tessaly::server {

void addStandardModules(ServerApp& app) {
  app.addModule(std::make_unique<BackendModule>(app.context()));
  app.addModule(std::make_unique<CrashReportModule>(app.context()));
  app.addModule(std::make_unique<AnalysisModule>(app.context()));
}

}  // namespace tessaly::server
