/*
 * Builds the route modules and hands each one to the app, turning server-wide options into the
 * units the analysis side works in. The analysis limits are worked out before the modules that
 * take them are built, because the dual-take module reuses the same upload limit and worker count.
 */
#include "server/http/StandardModules.h"

#include "server/automl/AutomlModule.h"
#include "server/backend/BackendModule.h"
#include "server/crash/CrashReportModule.h"
#include "server/dualtake/DualTakeModule.h"
#include "server/forensics/ForensicsModule.h"
#include "server/http/ServerApp.h"
#include "server/jobs/AnalysisModule.h"
#include "server/rhythm/RhythmModule.h"

namespace tessaly::server {

void addStandardModules(ServerApp& app) {
  app.addModule(std::make_unique<BackendModule>(app.context()));
  app.addModule(std::make_unique<CrashReportModule>(app.context()));
  const ServerOptions& options = app.context().options;
  AnalysisOptions analysis;
  // Megabytes become bytes here: 200 gives 209715200.
  analysis.maxUploadBytes = options.maxUploadMegabytes * 1024 * 1024;
  // Without a positive worker count, the default of AnalysisOptions stays.
  if (options.analysisWorkers > 0) analysis.workers = options.analysisWorkers;
  // The braces make the product 64-bit; 7 days give 604800 seconds.
  analysis.taskMaxAgeSeconds = std::int64_t{options.taskMaxAgeDays} * 24 * 3600;
  analysis.modelsFolder = options.modelsDir;
  app.addModule(std::make_unique<AnalysisModule>(app.context(), analysis));
  app.addModule(std::make_unique<RhythmModule>());
  app.addModule(std::make_unique<ForensicsModule>(app.context()));
  app.addModule(std::make_unique<DualTakeModule>(app.context(),
                                                 DualTakeOptions{analysis.maxUploadBytes, analysis.workers}));
  app.addModule(std::make_unique<AutomlModule>(app.context()));
}

}  // namespace tessaly::server
