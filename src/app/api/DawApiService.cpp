/*
 * Talks to the analysis server and turns its answers into workspace fields. An on-demand stem
 * request is posted, recorded in the preferences and then polled: the workspace's pollTimer drives
 * stemDataTick, which asks through askPollStatus and hands a completed result to
 * takeCompletedStemJob, which loads the audio and triggers an autosave. One poll at a time is
 * current, held in poll_; ticks share it by pointer and compare it to learn whether they have been
 * replaced. The workspace can go away during a wait, so alive_ has to be checked before workspace_
 * is used again.
 */
#include "app/api/DawApiService.h"
#include "app/api/ServerAnswer.h"

#include <QSettings>

#include "app/workspace/DawAudioController.h"
#include "app/workspace/TessalyDAWState.h"
#include "core/analysis/StemAnalysisResult.h"

namespace tessaly {

DawApiService::DawApiService(TessalyDAWState& workspace, Dialogs& dialogs, QObject* parent)
    : QObject(parent), workspace_(workspace), dialogs_(dialogs), alive_(&workspace) {
  // The returned task is dropped on purpose: a QCoro task runs on by itself once started. With
  // this object as the context, the connection ends together with it.
  connect(&workspace_, &TessalyDAWState::autoSaveDue, this, [this] { _performAutoSave(); });
}

DawApiService::~DawApiService() {
  // Comes before alive_ is cleared, because stopPoll returns early without a workspace and would
  // leave the timer running and connected.
  stopPoll();
  // Flows still waiting on the server resume now, see no workspace and end.
  alive_.clear();
  // Must follow the clear: aborting is what wakes the waiting flows, and they look at alive_ as
  // soon as they resume.
  abortPendingReplies(network_);
}

// --- requests

QCoro::Task<HttpResponse> DawApiService::getTaskStatus(QString jobId) {
  // The id is percent-encoded so that it stays one query value: "a&b" becomes "a%26b" instead of
  // starting a second parameter.
  const QUrl url(QString::fromStdString(workspace_.base.apiBaseUrl) +
                 "/get-task-status?task_id=" + QUrl::toPercentEncoding(jobId));
  const QByteArray verb = "GET";
  const QNetworkRequest request(url);
  auto response = co_await sendHttpRequest(network_, verb, request);
  co_return response;
}

QCoro::Task<HttpResponse> DawApiService::post(QString path, std::vector<FormPart> parts,
                                              HttpTimeouts timeouts) {
  const QUrl url(QString::fromStdString(workspace_.base.apiBaseUrl) + path);
  auto response = co_await postForm(network_, url, std::move(parts), timeouts);
  co_return response;
}

// --- job records

QCoro::Task<> DawApiService::registerActiveJob(QString newJobId, QString newTaskId, QString jobType,
                                               QString target) {
  // The four fields are stored as one JSON text under one key, so they are replaced together. This
  // happens before the workspace check, so the record is kept even when the workspace has gone.
  Json record = Json::object();
  record["job_id"] = newJobId.toStdString();
  record["task_id"] = newTaskId.toStdString();
  record["job_type"] = jobType.toStdString();
  record["target"] = target.toStdString();
  QSettings().setValue(kPendingBackendJobKey, QString::fromStdString(record.dump()));
  if (!alive_) co_return;
  workspace_.update([&] {
    workspace_.base.jobId = newJobId.toStdString();
    workspace_.base.taskId = newTaskId.toStdString();
    workspace_.base.isProcessing = true;
  });
  co_return;
}

// Forgets the stored record and the session's jobId. The task id, isProcessing and any running
// poll are left alone.
QCoro::Task<> DawApiService::clearActiveJob() {
  QSettings().remove(kPendingBackendJobKey);
  if (alive_) workspace_.update([&] { workspace_.base.jobId.reset(); });
  co_return;
}

// --- polls

void DawApiService::stopPoll() {
  // Dropping poll_ also retires a tick that is still waiting for its answer: it finds that its own
  // poll is no longer the current one and does nothing.
  poll_.reset();
  if (!alive_) return;  // the workspace, and its timer, went first
  workspace_.pollTimer.stop();
  // Removes the timer's connections to this object. Without this, the next poll would add its
  // handler beside the old one and each timeout would run both.
  workspace_.pollTimer.disconnect(this);
}

QCoro::Task<std::optional<HttpResponse>> DawApiService::askPollStatus(std::shared_ptr<Poll> poll) {
  // The timer can fire again before a slow answer arrives; that tick is skipped instead of sending
  // a second request.
  if (poll->asking) co_return std::nullopt;
  poll->asking = true;
  const QString jobId = poll->jobId;
  auto response = co_await getTaskStatus(jobId);
  poll->asking = false;
  // Compares the poll objects, not the job ids, so an answer for an earlier poll of the same job
  // is dropped too.
  if (!alive_ || poll_ != poll) co_return std::nullopt;
  co_return response;
}

// Replaces the current poll and starts the timer, but connects no handler; the caller must connect
// its own tick with the returned poll. The first tick comes after one full interval.
std::shared_ptr<DawApiService::Poll> DawApiService::startPoll(QString jobId, QString target) {
  stopPoll();
  poll_ = std::make_shared<Poll>(Poll{std::move(jobId), std::move(target), 0});
  workspace_.pollTimer.setSingleShot(false);
  workspace_.pollTimer.start(workspace_.timing().pollIntervalMs);
  return poll_;
}

void DawApiService::pollForStemData(QString pollJobId, QString target) {
  auto poll = startPoll(std::move(pollJobId), std::move(target));
  connect(&workspace_.pollTimer, &QTimer::timeout, this, [this, poll] { stemDataTick(poll); });
}

void DawApiService::failStemPoll(std::shared_ptr<Poll> poll, const QString& error) {
  TessalyDAWStateBase& s = workspace_.base;
  workspace_.logToSupabase("Polling network blink (app likely backgrounded): " + error);
  workspace_.update([&] { s.statusMessage = "Reconnecting to server..."; });
  // Counted before the comparison: failures 1 to 40 return here and leave the timer to ask again,
  // and failure 41 gives up.
  if (++poll->failures <= 40) return;
  // The poll may already have been replaced, and stopping then would end its successor.
  if (poll_ == poll) stopPoll();
  workspace_.update([&] {
    s.isProcessing = false;
    s.statusMessage.clear();
  });
  workspace_.showSaveConfirmation(QStringLiteral("Connection lost. Please check your internet."));
}

QCoro::Task<> DawApiService::stemDataTick(std::shared_ptr<Poll> poll) {
  const auto asked = co_await askPollStatus(poll);
  if (!asked) co_return;
  const HttpResponse& response = *asked;
  TessalyDAWStateBase& s = workspace_.base;
  const std::string target = poll->target.toStdString();
  // No answer at all is treated as passing trouble and retried, whereas an HTTP status other than
  // 200 ends the poll at once.
  if (!response.answered()) co_return failStemPoll(poll, response.networkError);
  if (response.status != 200) {
    stopPoll();
    const QString code = QString::number(response.status);
    workspace_.update([&] {
      s.isProcessing = false;
      s.statusMessage = ("Error: Server returned " + code).toStdString();
      s.activeSources.erase(target);
    });
    workspace_.showSaveConfirmation("Processing Error: Server returned " + code);
    co_return;
  }
  const Json answer = parseAnswer(response.body);
  if (!answer.is_object()) co_return failStemPoll(poll, QStringLiteral("the status answer is not JSON"));
  workspace_.update([&] {
    // The server counts in percent and the workspace from 0 to 1: 45 becomes 0.45, and a missing
    // value becomes 0.
    s.progress = numberOr(answer, "progress", 0.0) / 100.0;
    s.statusMessage = answerText(answer, "message", QStringLiteral("Processing...")).toStdString();
  });
  const QString status = answerText(answer, "status");
  if (status == "error") {
    // The server gave up on the job: end the poll rather than ask forever.
    stopPoll();
    const QString message = answerText(answer, "message", QStringLiteral("the job failed"));
    workspace_.update([&] {
      s.isProcessing = false;
      s.statusMessage.clear();
      s.activeSources.erase(target);
    });
    workspace_.showSaveConfirmation("Processing Error: " + message);
    co_return;
  }
  // Any other status means the job is still under way; the timer brings the next tick.
  if (status != "complete") co_return;

  // Stopped before the audio loads below: a tick during those waits would be told "complete" again
  // and take the same result twice.
  stopPoll();
  const auto result = parseStemAnalysisResult(answer.contains("result") ? answer["result"] : Json());
  if (!result.ok()) co_return failStemPoll(poll, QString::fromStdString(result.error()));
  QSettings settings;
  settings.remove(kActiveJobIdKey);
  settings.remove(kActiveTargetStemKey);
  co_await takeCompletedStemJob(result.value(), poll->target);
}

// Takes the result into the session, then loads the delivered stems one after another. `result` is
// a reference into the waiting caller's frame and is last read before the first wait.
QCoro::Task<> DawApiService::takeCompletedStemJob(const StemAnalysisResult& result, QString targetText) {
  TessalyDAWStateBase& s = workspace_.base;
  const std::string target = targetText.toStdString();
  workspace_.update([&] { takeStemAnalysisResult(s, result, target, workspace_); });
  const QString base = QString::fromStdString(s.apiBaseUrl);
  const QString task = QString::fromStdString(s.taskId.value_or(""));
  std::vector<QString> toLoad;
  // Runs after the update above, so generatedStems already includes what this result brought. The
  // names are copied into a list of their own, so changes to the session during the loads do not
  // disturb the loop.
  for (const std::string& stem : stemsDelivered(result, target, s.generatedStems))
    toLoad.push_back(QString::fromStdString(stem));
  for (const QString& stem : toLoad) {
    // The drum bus is heard through its pieces: its audio is only cached,
    // so saves and exports still carry it.
    if (stem == QLatin1String("drums")) {
      const auto cached = co_await workspace_.audio().cacheStemAudio(stem, base, task);
      if (!alive_) co_return;
      if (!cached.ok())
        workspace_.logToSupabase("Could not cache the drums audio: " + QString::fromStdString(cached.error()),
                                 QStringLiteral("ERROR"));
      continue;
    }
    co_await workspace_.audio().loadStemPlayerSource(stem, base, task);
    if (!alive_) co_return;
  }
  // isProcessing stays up until the last stem has been tried, not just until the analysis is in.
  workspace_.update([&] {
    s.isProcessing = false;
    s.statusMessage.clear();
  });
  workspace_.triggerAutoSave();
}

// --- what the server can make

QCoro::Task<> DawApiService::fetchServerCapabilities() {
  const QUrl url(QString::fromStdString(workspace_.base.apiBaseUrl) + "/capabilities");
  const QByteArray verb = "GET";
  const QNetworkRequest request(url);
  const QByteArray noBody;
  const std::optional<std::chrono::milliseconds> timeout = std::chrono::seconds(15);
  const auto response = co_await sendHttpRequest(network_, verb, request, noBody, timeout);
  if (!alive_) co_return;
  // A server that cannot be asked (an older one, or none yet) keeps every stem on offer.
  QString problem;
  if (!response.answered())
    problem = response.networkError;
  else if (response.status != 200)
    problem = "status " + QString::number(response.status);
  // A transport problem is turned into the same kind of error as an unreadable answer, so both
  // leave through the one check below.
  const auto stems = problem.isEmpty() ? parseStemCapabilities(parseAnswer(response.body))
                                       : Result<std::vector<std::string>>(Error{problem.toStdString()});
  if (!stems.ok()) {
    workspace_.logToSupabase("Could not ask the analysis server what it can produce: " +
                             QString::fromStdString(stems.error()));
    co_return;
  }
  workspace_.update([&] {
    // An empty set is not the same as no set: no set means the server's abilities are unknown and
    // all stems stay on offer, while a set lists exactly what it named.
    workspace_.base.producibleStems.emplace();
    for (const std::string& key : *stems) workspace_.base.producibleStems->insert(key);
  });
}

// --- on-demand stems

QCoro::Task<Result<bool>> DawApiService::generateStemOnDemand(QString stemKey) {
  TessalyDAWStateBase& s = workspace_.base;
  const std::string stem = stemKey.toStdString();
  // Nothing to do is answered with false, not with an error, and changes nothing.
  if (!s.taskId || s.generatedStems.contains(stem)) co_return false;
  if (!isStemProducible(s, stem)) co_return Error{kStemUnavailableText};
  workspace_.logToSupabase("User initiated stem generation for " + stemKey);
  const QString token = workspace_.accessToken();
  if (token.isEmpty()) co_return Error{"You must be logged in."};
  workspace_.update([&] {
    s.isProcessing = true;
    s.progress = 0.0;
    s.statusMessage = "Isolating " + stem + " & extracting notes...";
  });
  // Copied before the wait, so the job is later registered under the task it was requested for
  // even if the session's task changes meanwhile.
  const QString taskId = QString::fromStdString(*s.taskId);
  std::vector<FormPart> parts{FormPart::field("task_id", taskId), FormPart::field("target_stem", stemKey),
                              FormPart::field("access_token", token)};
  const QString path = QStringLiteral("/generate-stem-on-demand");
  const auto response = co_await post(path, std::move(parts));
  if (!alive_) co_return false;
  QString error;
  if (!response.answered())
    error = response.networkError;
  else if (response.status != 200)
    error = "API Error: " + QString::number(response.status);
  const Json answer = parseAnswer(response.body);
  const QString jobId = answerText(answer, "job_id");
  // A missing job id counts only when nothing failed earlier, so a network or status error keeps
  // its own message.
  if (error.isEmpty() && jobId.isEmpty()) error = QStringLiteral("the server sent no job id");
  if (!error.isEmpty()) {
    workspace_.update([&] {
      s.isProcessing = false;
      s.statusMessage.clear();
      s.activeSources.erase(stem);
      // If the active stem was never generated, the view falls back to the first one that was:
      // with "vocals" and "bass" present and "piano" active but failed, "vocals" becomes active.
      // The test for empty protects front().
      if (!s.generatedStems.empty() && !s.generatedStems.contains(s.activeStem))
        s.activeStem = s.generatedStems.items().front();
    });
    workspace_.logToSupabase("Stem generation failed: " + error, QStringLiteral("ERROR"));
    workspace_.showSaveConfirmation("Failed to generate " + stemKey.toUpper() + " stem: " + error);
    co_return false;
  }
  workspace_.update([&] { s.jobId = jobId.toStdString(); });
  const QString jobType = QStringLiteral("STEM_GENERATION");
  co_await registerActiveJob(jobId, taskId, jobType, stemKey);
  if (!alive_) co_return false;
  pollForStemData(jobId, stemKey);
  // Writing these keys after starting the poll is in order: there is no wait in between, so no
  // tick can run and remove them first.
  QSettings settings;
  settings.setValue(kActiveJobIdKey, jobId);
  settings.setValue(kActiveTargetStemKey, stemKey);
  workspace_.logToSupabase("Successfully generated stem " + stemKey);
  // True means the job was accepted and is being polled; the stem itself arrives later through
  // stemDataTick.
  co_return true;
}

}  // namespace tessaly
