#pragma once
// The analysis server's routes: what it can produce (/capabilities, the
// same list the routes accept stems by), uploads (/analyze-advanced), job status
// (/get-task-status), more stems (/generate-stem-on-demand), stem audio
// (/api/stem/…), X-Ray (/analyze-xray), rendering of edits and masters
// (/batch-render-and-mix, /api/download-mix/…), the piano estimate of a mix
// (/extract-nuclear-piano, answered at once), reports (/generate-tonegraph,
// /generate-dossier, /api/export-marked-stem) and account deletion
// (/api/account/delete). Handlers run on the HTTP pool and only touch the
// store; the heavy work runs on the module's own bounded JobPool.
//
// Access: a task belongs to the user whose access token created it, or to
// nobody. A request that carries a token must carry a valid one, and sees
// only its own or ownerless tasks. Asking for more stems of an owned task
// takes the owner's token (the workstation always sends it there). Requests
// the workstation sends without a token (status polls, stem and mix
// downloads, X-Ray, renders) are answered for anyone who holds the task or
// job id: 144 random bits, never listed, and that is the capability.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "server/backend/Accounts.h"
#include "server/http/RouteModule.h"
#include "server/jobs/AnalysisStore.h"
#include "server/jobs/JobPool.h"
#include "server/ml/PolyTranscription.h"

namespace httplib {
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

namespace tessaly::server {

struct ServerContext;

struct AnalysisOptions {
  std::uint64_t maxUploadBytes = 1024ull * 1024 * 1024;
  std::size_t workers = defaultWorkerCount();
  std::int64_t taskMaxAgeSeconds = 7 * 24 * 3600;
  std::int64_t sweepIntervalSeconds = 3600;
  // The polyphonic transcription model's folder; empty: the bundled one.
  std::filesystem::path modelsFolder;
};

class AnalysisModule : public RouteModule {
 public:
  AnalysisModule(ServerContext& context, AnalysisOptions options = {});
  ~AnalysisModule() override;
  void registerRoutes(Routes& routes) override;
  void shutdown() override;

 private:
  struct Identity {
    bool tokenSent = false;
    bool refused = false;
    std::string userId;  // "" = anonymous
  };
  Identity identify(const std::string& token);
  // Whether a route needs the owner's token to reach an owned task: Required
  // where the workstation sends its token (more stems); IfSent where it sends
  // none (X-Ray, renders), so that the task id is the capability there, but a
  // token that does come must still be the owner's.
  enum class OwnerToken { Required, IfSent };
  // The task when `who` may use it; nullopt (answered as "not found") otherwise.
  std::optional<TaskRecord> visibleTask(const std::string& taskId, const Identity& who,
                                        OwnerToken ownerToken);

  void analyzeAdvanced(const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader);
  void taskStatus(const httplib::Request& req, httplib::Response& res);
  void generateStem(const httplib::Request& req, httplib::Response& res);
  void stemAudio(const httplib::Request& req, httplib::Response& res);
  void analyzeXray(const httplib::Request& req, httplib::Response& res);
  void deleteAccount(const httplib::Request& req, httplib::Response& res);
  // Rendering (RenderJobsHttp.cpp).
  void batchRenderAndMix(const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader);
  void downloadMix(const httplib::Request& req, httplib::Response& res);
  // The piano estimate of an uploaded mix, answered at once (PianoRoute.cpp).
  void extractNuclearPiano(const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader& reader);

  // Reports from a stem's notes and audio, answered at once (ReportRoutes.cpp).
  void registerReportRoutes(Routes& routes);
  // The task a report asks for ("offline_session" reaches none when `offlineAllowed`);
  // answers 401 or 404 itself and returns false when the caller may not go on.
  bool reportTask(const httplib::Request& req, httplib::Response& res, bool offlineAllowed,
                  std::optional<TaskRecord>& task);
  void generateTonegraph(const httplib::Request& req, httplib::Response& res);
  void generateDossier(const httplib::Request& req, httplib::Response& res);
  void exportMarkedStem(const httplib::Request& req, httplib::Response& res);

  void submit(const JobRecord& job, std::function<void(const struct JobContext&)> work);
  void sweepLoop();
  // The transcription a request's "transcription" field asks for, or the
  // answer refusing it (400 for an unknown value, 422 when the model is missing).
  std::optional<ml::NoteTranscription> transcriptionFor(const std::string& field,
                                                        httplib::Response& res) const;

  ServerContext& context_;
  AnalysisOptions options_;
  Accounts accounts_;
  AnalysisStore store_;
  // Null when the model is not installed; polyUnavailable_ then says why.
  std::shared_ptr<const ml::PolyphonicModel> polyModel_;
  std::string polyUnavailable_;
  JobPool pool_;
  std::mutex sweepMutex_;
  std::condition_variable sweepWake_;
  bool stopping_ = false;
  std::thread sweeper_;
};

}  // namespace tessaly::server
