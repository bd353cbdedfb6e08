/*
 * Answers the analysis routes and moves their heavy work onto the module's own job pool. A handler
 * that starts a job checks the token, the task and the fields, records the job in the store,
 * passes the work to `submit` and replies with ids; the client then polls the status route.
 * Handlers and workers meet in the store, where progress and results are written and read back. A
 * sweeper thread deletes old tasks until `shutdown` stops it and then the pool.
 */
#include "server/jobs/AnalysisModule.h"

#include <httplib.h>

#include <fstream>

#include "core/json/UntrustedJson.h"
#include "server/analysis/Separator.h"
#include "server/backend/Crypto.h"
#include "server/backend/Tokens.h"
#include "server/http/HttpJson.h"
#include "server/http/Log.h"
#include "server/http/ServerContext.h"
#include "server/jobs/AnalysisJobs.h"
#include "server/jobs/RenderJobs.h"
#include "server/store/Clock.h"

namespace tessaly::server {
namespace {

constexpr std::size_t kMaxFieldBytes = 4 * 1024 * 1024;  // note manifests of long takes fit
constexpr std::size_t kMultipartSlack = 1024 * 1024;     // headers and text fields around the file

// Gives refusals one shape, with the text under "detail". It returns void, so a handler can refuse
// and leave in a single return statement.
void sendDetail(httplib::Response& res, int status, const std::string& detail) {
  sendJson(res, status, {{"detail", detail}});
}

// Removes a file on scope exit unless released.
class FileGuard {
 public:
  explicit FileGuard(std::filesystem::path path) : path_(std::move(path)) {}
  // The error_code overload keeps the destructor from throwing, also when the file was never
  // created because the request ended before its file part.
  ~FileGuard() {
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove(path_, error);
  }
  // An empty path tells the destructor that the file now belongs to someone else.
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

// The stem keys of "instruments_json"; none (every stem) when it is absent or
// not a list. Only nesting too deep to read safely is an error.
Result<std::vector<std::string>> parseInstruments(const std::string& text) {
  std::vector<std::string> keys;
  const auto parsed = parseRequestJson(text, "\"instruments_json\"");
  if (!parsed) {
    // Parsing can fail on bad syntax or on depth, and the depth test tells them apart: a broken
    // text such as "[vocals" within the depth limit counts as no list at all.
    if (jsonDepthWithin(text)) return keys;
    return Error{parsed.error()};
  }
  if (!parsed->is_array()) return keys;
  // Entries that are not strings or not acceptable keys are dropped without an error: ["vocals",
  // 3] gives just "vocals". If nothing is left, the result equals that of an absent list.
  for (const auto& entry : *parsed)
    if (entry.is_string() && isSafeStemKey(entry.get<std::string>()))
      keys.push_back(entry.get<std::string>());
  return keys;
}

// "vocals, drums, … and cymbals".
std::string separableList() {
  const auto& keys = analysis::separableStems();
  std::string text;
  // The first key gets no separator and the last one gets " and ", so three keys read "a, b and
  // c". Testing i == 0 first lets a single key stand alone.
  for (std::size_t i = 0; i < keys.size(); ++i)
    text += (i == 0 ? "" : i + 1 == keys.size() ? " and " : ", ") + keys[i];
  return text;
}

}  // namespace

AnalysisModule::AnalysisModule(ServerContext& context, AnalysisOptions options)
    : context_(context),
      options_(options),
      accounts_(*context.db),
      store_(*context.db, context.dataFolder.root / "analysis"),
      pool_(options.workers) {
  const auto folder = options.modelsFolder.empty() ? ml::bundledModelFolder() : options.modelsFolder;
  // A missing model does not stop the server: polyModel_ stays null, /capabilities passes on the
  // reason, and transcriptionFor refuses requests that insist on polyphonic mode.
  if (auto model = ml::PolyphonicModel::load(folder)) {
    polyModel_ = *model;
    logInfo("polyphonic transcription is available (model in " + folder.string() + ")");
  } else {
    polyUnavailable_ = model.error();
    logWarning("polyphonic transcription is unavailable: " + polyUnavailable_ + " (in " + folder.string() +
               "; scripts/setup installs the model)");
  }
  const int failed = store_.open();
  if (failed > 0) logWarning(std::to_string(failed) + " analysis job(s) were cut short by the last stop");
  // Started last, because the thread uses the store, the options and the sweep members at once.
  sweeper_ = std::thread([this] { sweepLoop(); });
}

// Covers a module destroyed without an explicit shutdown: destroying a std::thread that is still
// joinable would end the process.
AnalysisModule::~AnalysisModule() {
  shutdown();
}

// May be called more than once: the first call sets the flag and does the work, later ones return
// at once, as when the destructor follows an explicit shutdown.
void AnalysisModule::shutdown() {
  {
    // Setting the flag under the sweeper's mutex means the wake-up cannot slip between its test
    // and its wait. The lock is given up before the join, since the sweeper needs it to finish.
    std::lock_guard lock(sweepMutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  sweepWake_.notify_all();
  if (sweeper_.joinable()) sweeper_.join();
  // Running jobs learn of the stop through their `cancelled` callback, which asks this pool.
  pool_.stop();
}

// Sweeps once right at the start, then again after each interval.
void AnalysisModule::sweepLoop() {
  std::unique_lock lock(sweepMutex_);
  while (!stopping_) {
    // The lock is not held during the store work, so `shutdown` can set the flag without waiting
    // for a sweep to end.
    lock.unlock();
    try {
      // The cutoff is now minus the maximum age; with the default of 7 days, tasks created more
      // than 604800 seconds ago go.
      const int swept = store_.deleteTasksCreatedBefore(nowSeconds() - options_.taskMaxAgeSeconds);
      if (swept > 0) logInfo("swept " + std::to_string(swept) + " old analysis task(s)");
    } catch (const std::exception& e) {
      // An exception leaving the thread function would terminate the process; logged here, it only
      // costs this round, and the next one tries again.
      logError(std::string("sweeping old analysis tasks failed: ") + e.what());
    }
    lock.lock();
    // The predicate is tested before waiting, so a stop requested during the sweep ends the loop
    // without sleeping through an interval, and a spurious wake-up does not start an early sweep.
    sweepWake_.wait_for(lock, std::chrono::seconds(options_.sweepIntervalSeconds),
                        [this] { return stopping_; });
  }
}

void AnalysisModule::registerRoutes(Routes& routes) {
  const nlohmann::ordered_json tooLarge = {{"detail", "The upload is larger than this server accepts."}};
  // 64 KiB is for routes whose bodies hold only a few short fields.
  const BodyLimit form{64 * 1024, tooLarge};
  // Uploads are streamed to disk as they arrive.
  routes.post("/analyze-advanced", {options_.maxUploadBytes + kMultipartSlack, tooLarge},
              [this](const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& reader) { analyzeAdvanced(req, res, reader); });
  routes.get("/capabilities", [this](const httplib::Request&, httplib::Response& res) {
    nlohmann::ordered_json answer = {{"stems", analysis::separableStems()},
                                     {"polyphonic_transcription", polyModel_ != nullptr}};
    if (!polyModel_) answer["polyphonic_transcription_unavailable"] = polyUnavailable_;
    sendJson(res, 200, answer);
  });
  routes.get("/get-task-status",
             [this](const httplib::Request& req, httplib::Response& res) { taskStatus(req, res); });
  routes.post("/generate-stem-on-demand", form,
              [this](const httplib::Request& req, httplib::Response& res) { generateStem(req, res); });
  // The two captured segments reach the handler as matches[1] and matches[2]; neither can contain
  // a slash.
  routes.get(R"(/api/stem/([^/]+)/([^/]+))",
             [this](const httplib::Request& req, httplib::Response& res) { stemAudio(req, res); });
  // Allows 8 MiB instead of the small form limit, because the note manifest travels in this body.
  routes.post("/analyze-xray", {2 * kMaxFieldBytes, tooLarge},
              [this](const httplib::Request& req, httplib::Response& res) { analyzeXray(req, res); });
  // The body may hold audio and render data together, so the limit is the sum of both plus room
  // for the multipart framing.
  routes.post("/batch-render-and-mix",
              {options_.maxUploadBytes + kMaxRenderDataBytes + kMultipartSlack, tooLarge},
              [this](const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& reader) { batchRenderAndMix(req, res, reader); });
  // The refusal for size also carries "status": "error" here, unlike on the other routes.
  routes.post(
      "/extract-nuclear-piano",
      {options_.maxUploadBytes + kMultipartSlack, {{"status", "error"}, {"detail", tooLarge["detail"]}}},
      [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        extractNuclearPiano(req, res, reader);
      });
  routes.get(R"(/api/download-mix/([^/]+))",
             [this](const httplib::Request& req, httplib::Response& res) { downloadMix(req, res); });
  registerReportRoutes(routes);
  routes.post("/api/account/delete", form,
              [this](const httplib::Request& req, httplib::Response& res) { deleteAccount(req, res); });
}

// Gives one of three outcomes: no token means anonymous, a valid one fills `userId`, and an
// invalid one sets `refused` instead of falling back to anonymous. Callers must test `refused`
// themselves.
AnalysisModule::Identity AnalysisModule::identify(const std::string& token) {
  Identity who;
  if (token.empty()) return who;
  who.tokenSent = true;
  const std::optional<std::string> owner = optionalTokenOwner(token, context_.secrets, accounts_);
  if (owner)
    who.userId = *owner;
  else
    who.refused = true;
  return who;
}

std::optional<TaskRecord> AnalysisModule::visibleTask(const std::string& taskId, const Identity& who,
                                                      OwnerToken ownerToken) {
  auto task = store_.findTask(taskId);
  // Covers two cases: an unknown id returns the empty optional, and a task without an owner is
  // open to any caller.
  if (!task || task->ownerId.empty()) return task;
  // For an owned task and no token, IfSent lets the request through, while Required fails because
  // the empty user id is not the owner's. Another user's token fails in both modes.
  const bool mayGoWithoutToken = ownerToken == OwnerToken::IfSent && !who.tokenSent;
  if (!mayGoWithoutToken && task->ownerId != who.userId) return std::nullopt;
  return task;
}

// Copies the job id, since the record may be gone when a worker picks the job up. The JobContext
// lives on the worker's stack for the whole call, which the references held by progress callbacks
// depend on. The closure uses `this`, so the pool must stop before the module's members go.
void AnalysisModule::submit(const JobRecord& job, std::function<void(const JobContext&)> work) {
  pool_.submit([this, jobId = job.id, work = std::move(work)] {
    const JobContext context{store_, jobId, [this] { return pool_.stopping(); }};
    work(context);
  });
}

// Streams the file part to a temporary file and collects the other parts as text, then validates,
// and only then creates the task and job. The token is itself a form field and may arrive after
// the audio, so it can be checked only once the body has been read.
void AnalysisModule::analyzeAdvanced(const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader) {
  if (!req.is_multipart_form_data()) return sendDetail(res, 400, "Send the audio as multipart/form-data.");
  const auto incoming = store_.incomingFolder() / (randomToken(12) + ".part");
  // Removes the temporary file on each early return below. It is declared before `file`, so when
  // an exception unwinds, the stream closes before the removal.
  FileGuard guard(incoming);
  std::ofstream file;
  std::map<std::string, std::string> fields;
  std::string current;
  bool inFile = false, fileSeen = false, tooLarge = false, writeFailed = false;
  std::uint64_t fileBytes = 0;
  const bool complete = reader(
      [&](const httplib::MultipartFormData& part) {
        current = part.name;
        // Only the first part named "file" is stored as audio; a later one is collected like a
        // text field and cannot overwrite it.
        inFile = part.name == "file" && !fileSeen;
        if (inFile) {
          fileSeen = true;
          file.open(incoming, std::ios::binary | std::ios::trunc);
          writeFailed = !file;
        }
        return true;
      },
      [&](const char* data, std::size_t length) {
        if (inFile) {
          fileBytes += length;
          // Counted before writing, so the chunk that crosses the limit never reaches the disk.
          tooLarge = tooLarge || fileBytes > options_.maxUploadBytes;
          if (!tooLarge && !writeFailed)
            writeFailed = !file.write(data, static_cast<std::streamsize>(length));
        } else if (fields[current].size() + length <= kMaxFieldBytes) {
          fields[current].append(data, length);
        }
        return !tooLarge && !writeFailed;  // the rest of the body is not read
      });
  file.close();
  // The size and write errors are tested before `complete`, because the callback stops the read in
  // both cases and the client should get the real cause, not a message about a cut-off upload.
  if (tooLarge) return sendDetail(res, 413, "The upload is larger than this server accepts.");
  if (writeFailed) return sendDetail(res, 500, "The upload could not be stored.");
  if (!fileSeen || fileBytes == 0) return sendDetail(res, 400, "No audio file was sent (field \"file\").");
  if (!complete) return sendDetail(res, 400, "The upload ended before its last part.");
  // A missing field reads as an empty string through operator[], so a request without a token goes
  // on as anonymous.
  const Identity who = identify(fields["access_token"]);
  if (who.refused)
    return sendDetail(res, 401, "The access token is invalid or has expired. Please sign in again.");
  // Any value other than "stem", including none, is treated as a mix.
  const std::string uploadType = fields["upload_type"] == "stem" ? "stem" : "mix";
  std::string stemTarget = "none";
  if (uploadType == "stem") {
    stemTarget = fields["stem_target"];
    if (!isSafeStemKey(stemTarget)) return sendDetail(res, 400, "\"stem_target\" must name a stem.");
  }
  const auto instruments = parseInstruments(fields["instruments_json"]);
  if (!instruments) return sendDetail(res, 400, instruments.error());
  const auto transcription = transcriptionFor(fields["transcription"], res);
  if (!transcription) return;
  // Created after the checks on token and fields, so a request refused by them leaves no task
  // behind.
  const TaskRecord task = store_.createTask(who.userId, uploadType, stemTarget);
  std::error_code error;
  // The source must be in place before the job is submitted, since a worker may start decoding it
  // immediately.
  std::filesystem::rename(incoming, store_.sourceFile(task.id), error);
  if (error) return sendDetail(res, 500, "The upload could not be stored.");
  guard.release();
  const JobRecord job = store_.createJob(task.id, "analysis", uploadType == "stem" ? stemTarget : "mix");
  // Everything is captured by value, because the handler has usually returned before the job runs.
  submit(job, [task, instruments = *instruments, transcription = *transcription](const JobContext& context) {
    runUploadAnalysis(context, task, instruments, transcription);
  });
  sendJson(res, 200, {{"task_id", task.id}, {"job_id", job.id}});
}

// An empty return means the refusal is already written to `res`, so the caller must leave without
// answering again.
std::optional<ml::NoteTranscription> AnalysisModule::transcriptionFor(const std::string& field,
                                                                      httplib::Response& res) const {
  const auto mode = ml::parseTranscriptionMode(field);
  if (!mode) {
    sendDetail(res, 400, mode.error());
    return std::nullopt;
  }
  // Only an explicit request for polyphonic mode is refused; the other modes go on even when the
  // model pointer is null.
  if (*mode == ml::TranscriptionMode::Polyphonic && !polyModel_) {
    sendDetail(res, 422,
               "Polyphonic transcription is unavailable on this server: its model is not installed.");
    return std::nullopt;
  }
  return ml::NoteTranscription{polyModel_, *mode};
}

void AnalysisModule::taskStatus(const httplib::Request& req, httplib::Response& res) {
  // The parameter is named "task_id", but its value is looked up as a job id.
  const auto job = store_.findJob(req.get_param_value("task_id"));
  if (!job) return sendDetail(res, 404, "Job not found.");
  nlohmann::ordered_json head;
  head["status"] = job->status;
  head["progress"] = job->progress;
  head["message"] = job->message;
  // The text ends in a closing brace, and the result goes in just before it: {"status":"complete"}
  // becomes {"status":"complete","result":...}. The stored result must therefore be valid JSON by
  // itself.
  std::string body = head.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The stored result is already JSON text: splice it in rather than parse it again.
  if (job->status == "complete" && job->resultJson)
    body.insert(body.size() - 1, ",\"result\":" + *job->resultJson);
  res.status = 200;
  res.set_content(body, kJsonContentType);
}

void AnalysisModule::generateStem(const httplib::Request& req, httplib::Response& res) {
  const Identity who = identify(formField(req, "access_token"));
  if (who.refused)
    return sendDetail(res, 401, "The access token is invalid or has expired. Please sign in again.");
  // More stems of an owned task need the owner's token. A task hidden from the caller gets the
  // same 404 as an unknown one, so the answer does not reveal that it exists.
  const auto task = visibleTask(formField(req, "task_id"), who, OwnerToken::Required);
  if (!task) return sendDetail(res, 404, "Task not found.");
  const std::string stemKey = formField(req, "target_stem");
  if (!isSafeStemKey(stemKey)) return sendDetail(res, 400, "\"target_stem\" must name a stem.");
  // A well-formed key that the separator cannot produce gets 422 and the list of possible stems,
  // before any job is created.
  if (!analysis::canSeparate(stemKey))
    return sendDetail(
        res, 422,
        "This server cannot isolate \"" + stemKey + "\": it separates " + separableList() + " only.");
  const auto transcription = transcriptionFor(formField(req, "transcription"), res);
  if (!transcription) return;
  const JobRecord job = store_.createJob(task->id, "stem", stemKey);
  submit(job, [task = *task, stemKey, transcription = *transcription](const JobContext& context) {
    runStemGeneration(context, task, stemKey, transcription);
  });
  sendJson(res, 200, {{"job_id", job.id}, {"task_id", task->id}});
}

void AnalysisModule::stemAudio(const httplib::Request& req, httplib::Response& res) {
  const std::string taskId = req.matches[1], stemKey = req.matches[2];
  const std::string format = req.has_param("format") ? req.get_param_value("format") : "ogg";
  if (format != "ogg") return sendDetail(res, 400, "Stems are served as format=ogg only.");
  // The key is checked before it is used to build a path, and a bad key and an unknown task get
  // the same answer.
  if (!isSafeStemKey(stemKey) || !store_.findTask(taskId)) return sendDetail(res, 404, "Stem not found.");
  const auto path = store_.stemFile(taskId, stemKey);
  std::ifstream in(path, std::ios::binary);
  // A stem that has not been made yet also ends here.
  if (!in) return sendDetail(res, 404, "Stem not found.");
  // Reads the whole file into memory before sending. The extra parentheses keep the compiler from
  // taking this line for a function declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  res.status = 200;
  res.set_content(std::move(bytes), "audio/ogg");
}

void AnalysisModule::analyzeXray(const httplib::Request& req, httplib::Response& res) {
  const Identity who = identify(formField(req, "access_token"));
  if (who.refused)
    return sendDetail(res, 401, "The access token is invalid or has expired. Please sign in again.");
  // A request without a token may go on with the task id alone, but a token that is sent must be
  // the owner's.
  const auto task = visibleTask(formField(req, "task_id"), who, OwnerToken::IfSent);
  if (!task) return sendDetail(res, 404, "Task not found.");
  const std::string stemKey = formField(req, "stem_target");
  // Checking for the file here spares a job that could only fail when it tries to decode the stem.
  if (!isSafeStemKey(stemKey) || !std::filesystem::exists(store_.stemFile(task->id, stemKey)))
    return sendDetail(res, 404, "Stem not found for this task.");
  auto manifest = parseRequestOrderedJson(formField(req, "notes_manifest"), "\"notes_manifest\"");
  if (!manifest) return sendDetail(res, 400, manifest.error());
  if (!manifest->is_array()) return sendDetail(res, 400, "\"notes_manifest\" must be a JSON list of notes.");
  const JobRecord job = store_.createJob(task->id, "xray", stemKey);
  // The manifest can be megabytes long, so it is moved into the closure instead of copied.
  submit(job, [task = *task, stemKey, manifest = std::move(manifest).value()](const JobContext& context) {
    runXray(context, task, stemKey, manifest);
  });
  sendJson(res, 200, {{"job_id", job.id}, {"task_id", task->id}});
}

void AnalysisModule::deleteAccount(const httplib::Request& req, httplib::Response& res) {
  const std::string token = formField(req, "access_token");
  if (token.empty()) return sendDetail(res, 401, "Sign in to delete your account.");
  const Identity who = identify(token);
  if (who.refused || who.userId.empty())
    return sendDetail(res, 401, "The access token is invalid or has expired. Please sign in again.");
  // Tasks go before the account: if deleting them throws, the account still exists and its owner
  // can repeat the request.
  store_.deleteTasksOf(who.userId);
  if (!accounts_.deleteUser(who.userId)) return sendDetail(res, 404, "The account no longer exists.");
  logInfo("account " + who.userId + " deleted at its owner's request");
  sendJson(res, 200, {{"status", "deleted"}});
}

}  // namespace tessaly::server
