#pragma once
// The take-comparison routes:
//  POST /api/dual-take/process-secondary  multipart "is_mix", "session_id",
//       file "file" → {"job_id", "task_id"}; the job is polled on
//       /get-task-status like every analysis job and completes with
//       "result"."notes", the take's pitch line.
//  POST /api/dual-take/compare  multipart "session_id", "notes_a_json",
//       "notes_b_json", optional "access_token", files "file_1" (the source
//       take) and "file_2" (the target) → {"status": "processing",
//       "call_id", "task_id"}.
//  GET  /api/dual-take/status/{call_id}?task_id=  → "processing" with
//       "progress" and "stage", then "success" with the alignment (see
//       DualTakeJobs.h), or "error" with "detail"; 404 for calls it does not know.
//
// "session_id" names the workstation's session ("temp_session" without
// one); the takes come with the request, so the answer never depends on it.
// Every upload is a task of its own in the analysis store, so the store's
// sweep removes old takes with the other tasks. Access: a token sent must be
// valid and makes the caller the task's owner; the call id (144 random bits)
// is the capability to poll it, as for the other analysis jobs.
//
// Threads: handlers on the HTTP pool touch only the store; the work runs on
// the module's own bounded JobPool.

#include <cstdint>

#include "server/backend/Accounts.h"
#include "server/http/RouteModule.h"
#include "server/jobs/AnalysisStore.h"
#include "server/jobs/JobPool.h"

namespace httplib {
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

namespace tessaly::server {

struct ServerContext;

struct DualTakeOptions {
  std::uint64_t maxUploadBytes = 1024ull * 1024 * 1024;  // per audio file
  std::size_t workers = defaultWorkerCount();
};

class DualTakeModule : public RouteModule {
 public:
  DualTakeModule(ServerContext& context, DualTakeOptions options = {});
  ~DualTakeModule() override;
  void registerRoutes(Routes& routes) override;
  void shutdown() override;

 private:
  void processSecondary(const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& reader);
  void compare(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
  void status(const httplib::Request& req, httplib::Response& res);
  void submit(const JobRecord& job, std::function<void(const struct JobContext&)> work);

  ServerContext& context_;
  DualTakeOptions options_;
  Accounts accounts_;
  AnalysisStore store_;
  JobPool pool_;
};

}  // namespace tessaly::server
