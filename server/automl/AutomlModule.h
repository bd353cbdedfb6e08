#pragma once
// The administrator's training pipeline for the AI-vocal detector:
//   GET  /automl/status             {"ai_tracks", "human_tracks", "trials",
//                                    "best_f1", "best_params", and the
//                                    progress of the background work:
//                                    "ingest" and "optimize" {"state",
//                                    "done", "total", "message"}}
//   POST /automl/ingest             scans the training folders in the
//                                    background (TrainingSet.h)
//   POST /automl/optimize?n_trials=N  N (1..500) tuning trials in the
//                                    background (DetectorTuning.h); the best
//                                    becomes the detector's weights file
//   POST /automl/backup             an online copy of the server's database
//                                    into backups/, named in the answer
// Every route answers 403 {"detail"} unless the bearer token is a live
// session of the administrator's account (ServerOptions::adminEmail).
// Headers that merely claim an identity count for nothing.
//
// Threads: handlers run on the HTTP pool; ingestion and tuning run one after
// the other on one worker of their own.

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "server/automl/TrainingSet.h"
#include "server/automl/TuningLog.h"
#include "server/backend/Accounts.h"
#include "server/http/RouteModule.h"
#include "server/jobs/JobPool.h"

namespace tessaly::server {

struct ServerContext;
struct ServerOptions;

// The administrator's e-mail for `options`: the option itself, else the
// admin_email of the client settings file; normalised, "" when neither.
std::string administratorEmail(const ServerOptions& options);

class AutomlModule : public RouteModule {
 public:
  explicit AutomlModule(ServerContext& context);
  ~AutomlModule() override;
  void registerRoutes(Routes& routes) override;
  void shutdown() override;

 private:
  // A background task's progress as the status shows it.
  struct Progress {
    std::string state = "idle";  // idle, queued, running, done, failed
    int done = 0, total = 0;
    std::string message;
    bool busy() const { return state == "queued" || state == "running"; }
    nlohmann::ordered_json json() const;
  };

  // Why the caller may not use these routes; nothing for the administrator.
  std::optional<std::string> refusal(const httplib::Request& req);
  nlohmann::ordered_json status();
  void startIngest(httplib::Response& res);
  void startOptimize(const httplib::Request& req, httplib::Response& res);
  void backUp(httplib::Response& res);
  void runIngest();
  void runOptimize(int trials);
  void change(Progress& progress, const std::function<void(Progress&)>& edit);

  ServerContext& context_;
  Accounts accounts_;
  std::string adminEmail_;
  automl::TrainingSet training_;
  automl::TuningLog log_;
  std::mutex progressMutex_;
  Progress ingest_, optimize_;
  std::mutex backupMutex_;  // one backup at a time, so names never collide
  std::atomic<bool> stopping_{false};
  JobPool worker_{1};
};

}  // namespace tessaly::server
