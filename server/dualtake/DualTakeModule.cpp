/*
 * Accepts takes over HTTP, queues their analysis and reports on it. An upload is streamed to
 * uniquely named files in the incoming folder, checked, moved into the folder of a new task, and
 * only then given a job, so a worker finds its input in place. Handlers and workers share nothing
 * but the store: a handler answers with the job's id at once, and the status route later reads the
 * job's record from there. Until the move has succeeded, a guard deletes the incoming files on
 * each early return.
 */
#include "server/dualtake/DualTakeModule.h"

#include <httplib.h>

#include "server/backend/Crypto.h"
#include "server/backend/Tokens.h"
#include "server/dualtake/DualTakeJobs.h"
#include "server/dualtake/DualTakeUpload.h"
#include "server/http/HttpJson.h"
#include "server/http/Log.h"
#include "server/http/ServerContext.h"
#include "server/jobs/AnalysisJobs.h"

namespace tessaly::server {
namespace {

constexpr std::size_t kMaxFieldBytes = 4 * 1024 * 1024;  // note lists of long takes fit
constexpr std::size_t kMultipartSlack = 1024 * 1024;     // part headers and short fields
// Written by compare() and tested by status(), so the two must use the same value.
constexpr const char* kComparisonKind = "comparison";
// Shared by the routes' body limit and formProblem(), so both ways of being too large read the
// same to the client.
const char* const kTooLarge = "The upload is larger than this server accepts.";

void sendDetail(httplib::Response& res, int status, const std::string& detail) {
  sendJson(res, status, {{"detail", detail}});
}

// Removes the uploads on scope exit unless they were handed to a job.
class UploadGuard {
 public:
  explicit UploadGuard(std::vector<std::filesystem::path> paths) : paths_(std::move(paths)) {}
  // Uses the non-throwing overload, as an exception must not leave a destructor. A path that was
  // never created is no error for remove(), so the guard can be set up before the upload is read.
  ~UploadGuard() {
    std::error_code ignored;
    for (const auto& path : paths_) std::filesystem::remove(path, ignored);
  }
  void release() { paths_.clear(); }

 private:
  std::vector<std::filesystem::path> paths_;
};

// Why a streamed form cannot be used, or "" when it can; `status` is set with it.
std::string formProblem(const dualtake::StreamedForm& form, const std::vector<std::string>& files,
                        int& status) {
  // The default for the problems below; only the size and storage cases replace it.
  status = 400;
  // This and the write failure come before the completeness test: they are the cases where
  // streamForm() stops reading, which would otherwise be reported as an upload that ended early.
  if (form.tooLarge) return status = 413, kTooLarge;
  if (form.writeFailed) return status = 500, "The upload could not be stored.";
  if (!form.complete) return "The upload ended before its last part.";
  for (const auto& name : files) {
    const auto it = form.fileBytes.find(name);
    // streamForm() enters a file part with 0 bytes when it begins, so a missing part and an empty
    // one are told apart in the map but refused alike.
    if (it == form.fileBytes.end() || it->second == 0)
      return "No audio was sent in the file part \"" + name + "\", or it is empty.";
  }
  if (!form.oversizedFields.empty())
    return "The field \"" + *form.oversizedFields.begin() + "\" is too long.";
  return {};
}

// A note list field: a JSON list (absent or empty text reads as none).
Result<nlohmann::ordered_json> noteListField(const std::map<std::string, std::string>& fields,
                                             const char* name) {
  const auto it = fields.find(name);
  if (it == fields.end() || it->second.empty()) return nlohmann::ordered_json::array();
  auto parsed = parseRequestOrderedJson(it->second, std::string("\"") + name + "\"");
  if (!parsed) return Error{parsed.error()};
  // Valid JSON of another shape, such as an object or a number, is refused here, so the job can
  // rely on a list.
  if (!parsed->is_array()) return Error{std::string("\"") + name + "\" must be a JSON list of notes."};
  return std::move(parsed).value();
}

// The second take sits beside the source in the task's folder. The handler that stores it and the
// worker that reads it both get the path from here.
std::filesystem::path targetTakeFile(const AnalysisStore& store, const std::string& taskId) {
  return store.taskFolder(taskId) / "target";
}

}  // namespace

// `pool_` is the last member, so the store exists before the workers do. No job can arrive before
// the body has opened the store, because jobs come only from the routes.
DualTakeModule::DualTakeModule(ServerContext& context, DualTakeOptions options)
    : context_(context),
      options_(options),
      accounts_(*context.db),
      store_(*context.db, context.dataFolder.root / "analysis"),
      pool_(options.workers) {
  // The analysis routes share this store; opening it twice before any job
  // runs changes nothing.
  store_.open();
}

// Queued work holds `this` and uses `store_`, so the pool is stopped before the members are
// destroyed.
DualTakeModule::~DualTakeModule() {
  shutdown();
}

// Reached a second time from the destructor when the owner has already called it, so stopping must
// stay repeatable.
void DualTakeModule::shutdown() {
  pool_.stop();
}

// The body limits are the sum of what a valid form may hold. With the default of 1 GiB per file,
// the first route allows 1024 + 1 = 1025 MiB, and the comparison 2048 + 8 + 1 = 2057 MiB. The
// limit for a single file is enforced separately, while streaming.
void DualTakeModule::registerRoutes(Routes& routes) {
  const nlohmann::ordered_json tooLarge = {{"detail", kTooLarge}};
  routes.post("/api/dual-take/process-secondary", {options_.maxUploadBytes + kMultipartSlack, tooLarge},
              [this](const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& reader) { processSecondary(req, res, reader); });
  routes.post("/api/dual-take/compare",
              {2 * options_.maxUploadBytes + 2 * kMaxFieldBytes + kMultipartSlack, tooLarge},
              [this](const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& reader) { compare(req, res, reader); });
  routes.get(R"(/api/dual-take/status/([^/]+))",
             [this](const httplib::Request& req, httplib::Response& res) { status(req, res); });
}

void DualTakeModule::submit(const JobRecord& job, std::function<void(const JobContext&)> work) {
  // The id is copied because the caller's record is gone by the time a worker runs this. The
  // context lives for the length of `work`, and its cancel check turns true once the pool is
  // stopping.
  pool_.submit([this, jobId = job.id, work = std::move(work)] {
    const JobContext context{store_, jobId, [this] { return pool_.stopping(); }};
    work(context);
  });
}

void DualTakeModule::processSecondary(const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& reader) {
  if (!req.is_multipart_form_data()) return sendDetail(res, 400, "Send the take as multipart/form-data.");
  const auto incoming = store_.incomingFolder() / ("take-" + randomToken(12) + ".part");
  UploadGuard guard({incoming});
  const auto form =
      dualtake::streamForm(reader, {{"file", incoming}}, options_.maxUploadBytes, kMaxFieldBytes);
  int code = 0;
  if (const std::string problem = formProblem(form, {"file"}, code); !problem.empty())
    return sendDetail(res, code, problem);
  const auto isMix = form.fields.find("is_mix");
  // Only the exact text "true" asks for separation; "1" or "True" is treated as a vocal take.
  const bool mix = isMix != form.fields.end() && isMix->second == "true";
  const TaskRecord task = store_.createTask("", "stem", "vocals");
  std::error_code error;
  // A rename moves the upload without copying it. On POSIX systems that works only within one file
  // system, so the incoming folder has to share one with the task folders.
  std::filesystem::rename(incoming, store_.sourceFile(task.id), error);
  if (error) return sendDetail(res, 500, "The upload could not be stored.");
  guard.release();
  const JobRecord job = store_.createJob(task.id, "second_take", mix ? "mix" : "vocals");
  // Path and flag are captured by value, since the handler returns before the job has to run.
  submit(job, [this, source = store_.sourceFile(task.id), mix](const JobContext& context) {
    dualtake::runSecondaryTake(context, source, mix);
  });
  sendJson(res, 200, {{"job_id", job.id}, {"task_id", task.id}});
}

void DualTakeModule::compare(const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& reader) {
  if (!req.is_multipart_form_data()) return sendDetail(res, 400, "Send the takes as multipart/form-data.");
  const std::string token = randomToken(12);
  const auto source = store_.incomingFolder() / ("pair-" + token + "-1.part");
  const auto target = store_.incomingFolder() / ("pair-" + token + "-2.part");
  UploadGuard guard({source, target});
  const auto form = dualtake::streamForm(reader, {{"file_1", source}, {"file_2", target}},
                                         options_.maxUploadBytes, kMaxFieldBytes);
  int code = 0;
  if (const std::string problem = formProblem(form, {"file_1", "file_2"}, code); !problem.empty())
    return sendDetail(res, code, problem);
  // The token is a form field, so it can be checked only after the whole body has been read.
  const auto tokenField = form.fields.find("access_token");
  const auto owner = optionalTokenOwner(tokenField == form.fields.end() ? std::string() : tokenField->second,
                                        context_.secrets, accounts_);
  if (!owner)
    return sendDetail(res, 401, "The access token is invalid or has expired. Please sign in again.");
  // The source's notes are only checked; the job gets just the target's, as those are the ones
  // that move.
  const auto notesA = noteListField(form.fields, "notes_a_json");
  if (!notesA) return sendDetail(res, 400, notesA.error());
  auto notesB = noteListField(form.fields, "notes_b_json");
  if (!notesB) return sendDetail(res, 400, notesB.error());

  // Created after the checks, so a refused request leaves no task behind.
  const TaskRecord task = store_.createTask(*owner, "stem", "pair");
  std::error_code error;
  std::filesystem::rename(source, store_.sourceFile(task.id), error);
  if (!error) std::filesystem::rename(target, targetTakeFile(store_, task.id), error);
  if (error) return sendDetail(res, 500, "The upload could not be stored.");
  guard.release();
  const JobRecord job = store_.createJob(task.id, kComparisonKind, "pair");
  // The list is moved into the closure. The task's folder also serves as the scratch folder, which
  // keeps the temporary audio of parallel comparisons apart.
  submit(job, [this, taskId = task.id, notes = std::move(notesB).value()](const JobContext& context) {
    dualtake::runTakeComparison(context, store_.sourceFile(taskId), targetTakeFile(store_, taskId), notes,
                                store_.taskFolder(taskId));
  });
  sendJson(res, 200, {{"status", "processing"}, {"call_id", job.id}, {"task_id", task.id}});
}

void DualTakeModule::status(const httplib::Request& req, httplib::Response& res) {
  const auto job = store_.findJob(req.matches[1]);
  const std::string taskId = req.get_param_value("task_id");
  // An unknown id, a job of another kind and a task id that does not match all get the same 404.
  // Leaving out task_id skips that last test.
  if (!job || job->kind != kComparisonKind || (!taskId.empty() && taskId != job->taskId))
    return sendDetail(res, 404, "Comparison not found.");
  if (job->status == "error") return sendJson(res, 200, {{"status", "error"}, {"detail", job->message}});
  // A job marked complete but without a result still counts as processing, so the code below can
  // read the result.
  if (job->status != "complete" || !job->resultJson) {
    nlohmann::ordered_json body;
    body["status"] = "processing";
    body["progress"] = job->progress;
    body["stage"] = job->message.empty() ? "Queued..." : job->message;
    return sendJson(res, 200, body);
  }
  // The stored result is already a JSON object: spliced in, not parsed again
  // (it carries the aligned audio).
  const std::string& result = *job->resultJson;
  // Dropping the result's opening brace joins the two objects: {"a":1} gives
  // {"status":"success","progress":100,"a":1}. An empty object has length 2 and needs just the
  // closing brace, as a comma would make the JSON invalid. This relies on the brace being the very
  // first character of the stored text.
  std::string body = R"({"status":"success","progress":100)";
  if (result.size() > 2)
    body += "," + result.substr(1);
  else
    body += "}";
  res.status = 200;
  res.set_content(body, kJsonContentType);
}

}  // namespace tessaly::server
