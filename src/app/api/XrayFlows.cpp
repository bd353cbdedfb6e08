// X-Ray: the high-resolution pitch tracking of one stem, requested, polled,
// shown or hidden, and reprocessed.

#include <QCoroTimer>
#include <QFileInfo>

#include "app/api/DawApiService.h"
#include "app/api/ServerAnswer.h"
#include "app/workspace/DawAudioController.h"
#include "app/workspace/Dialogs.h"
#include "app/workspace/TessalyDAWState.h"
#include "core/analysis/ManifestEnrichment.h"
#include "core/workspace/EditHistory.h"

namespace tessaly {
namespace {

// Looks for the key alone, so a note whose "contour" is null counts too. toggleXrayMode uses this
// to decide whether showing X-Ray needs the server.
bool anyNoteHasContourKey(const NoteList& notes) {
  for (const NoteRecord& note : notes)
    if (note.json().is_object() && note.json().contains("contour")) return true;
  return false;
}

// Stricter than the test for the key: contour() has to yield a value. It takes a pointer so that
// the result of a lookup can be passed straight in, and a stem without notes answers false.
bool anyNoteHasContour(const NoteList* notes) {
  if (!notes) return false;
  for (const NoteRecord& note : *notes)
    if (note.json().is_object() && note.contour()) return true;
  return false;
}

// An X-Ray result: "notes" (required) and "continuous_xray" (optional).
struct XrayResult {
  NoteList notes;
  // Empty when the server sent no trace. Those who store the result then leave the stem's earlier
  // trace as it is.
  std::optional<ContourTrace> trace;
};

// Checks the whole result before anything is stored. A trace that cannot be read rejects the notes
// with it, so the two never come from different runs through a half accepted answer.
Result<XrayResult> parseXrayResult(const Json& result) {
  // The key must be known to exist before it is read, because operator[] on a const JSON object
  // does not allow a missing key.
  if (!result.is_object() || !result.contains("notes")) return Error{"the X-Ray result has no notes"};
  auto notes = noteListFromJson(result["notes"]);
  if (!notes) return Error{notes.error()};
  XrayResult r{std::move(notes).value(), std::nullopt};
  // A null trace is treated like an absent one, not as an error.
  if (result.contains("continuous_xray") && !result["continuous_xray"].is_null()) {
    auto trace = contourTraceFromJson(result["continuous_xray"]);
    if (!trace) return Error{trace.error()};
    r.trace = std::move(trace).value();
  }
  return r;
}

}  // namespace

// Opens a server session for the stem from its cached file when there is no
// task yet. Answers the task id, or the reason it could not.
QCoro::Task<Result<QString>> DawApiService::openXraySession(QString stemKey) {
  // The new id is only returned. The callers store it in the workspace after they have checked
  // alive_, which this coroutine does not do after its wait, where it uses only the response.
  TessalyDAWStateBase& s = workspace_.base;
  if (s.taskId) co_return QString::fromStdString(*s.taskId);
  // The key has to match exactly here, upper and lower case and blanks included.
  const std::string* path = s.cachedStemPaths.find(stemKey.toStdString());
  if (!path) co_return Error{"Audio data not found in cache."};
  const QString file = QString::fromStdString(*path);
  Json list = Json::array();
  list.push_back(stemKey.toStdString());
  std::vector<FormPart> parts{FormPart::field("upload_type", "stem"), FormPart::field("stem_target", stemKey),
                              FormPart::field("instruments_json", QString::fromStdString(list.dump())),
                              FormPart::fileFromPath("file", QFileInfo(file).fileName(), file)};
  const QString endpoint = QStringLiteral("/analyze-advanced");
  const auto response = co_await post(endpoint, std::move(parts));
  if (response.status != 200) co_return Error{"Could not establish background server session."};
  const QString taskId = answerText(parseAnswer(response.body), "task_id");
  if (taskId.isEmpty()) co_return Error{"Could not establish background server session."};
  co_return taskId;
}

// Sends the X-Ray request for the stem's enriched notes; answers the job id.
QCoro::Task<Result<QString>> DawApiService::requestXray(QString stemKey) {
  TessalyDAWStateBase& s = workspace_.base;
  const NoteList* notes = s.allStemsNotes.find(stemKey.toStdString());
  // A stem without notes is sent as an enriched empty list, not refused. Callers make sure
  // beforehand that the workspace has a task id.
  const Json manifest = enrichManifestWithPolyphonicContext(notes ? *notes : NoteList{});
  std::vector<FormPart> parts{FormPart::field("task_id", QString::fromStdString(s.taskId.value_or(""))),
                              FormPart::field("stem_target", stemKey),
                              FormPart::field("notes_manifest", QString::fromStdString(manifest.dump()))};
  const QString endpoint = QStringLiteral("/analyze-xray");
  const auto response = co_await post(endpoint, std::move(parts));
  if (response.status != 200) co_return Error{"Server rejected X-Ray request."};
  const QString jobId = answerText(parseAnswer(response.body), "job_id");
  if (jobId.isEmpty()) co_return Error{"Server rejected X-Ray request."};
  co_return jobId;
}

// Opens a server session first when there is none (the new task is an undo
// step), sends the X-Ray request, records the job and starts its poll.
// Answers the reason it could not, or nothing.
QCoro::Task<std::optional<QString>> DawApiService::startXrayJob(QString stem, QString establishing,
                                                                bool snapshotWhenAccepted) {
  TessalyDAWStateBase& s = workspace_.base;
  if (!s.taskId) {
    // Tested before the message, so a new session is not announced for a stem whose file could not
    // be uploaded anyway.
    if (!s.cachedStemPaths.contains(stem.toStdString()))
      co_return QStringLiteral("Audio data not found in cache.");
    workspace_.showSaveConfirmation(establishing);
    const auto task = co_await openXraySession(stem);
    // Nothing is returned both here and after a successful start, so callers must test alive_
    // before they take it for success.
    if (!alive_) co_return std::nullopt;
    if (!task.ok()) co_return QString::fromStdString(task.error());
    registerUndoSnapshot(s, workspace_);
    s.taskId = task->toStdString();
  }
  const auto job = co_await requestXray(stem);
  if (!alive_) co_return std::nullopt;
  if (!job.ok()) co_return QString::fromStdString(job.error());
  // Reached only once the server has given a job id, so a rejected request adds no snapshot here.
  if (snapshotWhenAccepted) registerUndoSnapshot(s, workspace_);
  const QString jobId = *job;
  const QString task = QString::fromStdString(*s.taskId);
  const QString jobType = QStringLiteral("XRAY_REPROCESS");
  // The job is recorded before its poll starts, because the poll ends by clearing that record.
  co_await registerActiveJob(jobId, task, jobType, stem);
  if (!alive_) co_return std::nullopt;
  // Only starts the poll. The job is still running when this coroutine returns, and xrayTick
  // brings in the result.
  pollForXrayReprocess(jobId, stem);
  co_return std::nullopt;
}

// When X-Ray is visible or a note already has the contour key, this only flips the visibility.
// Otherwise it asks the server for the data and leaves the rest to the poll.
QCoro::Task<> DawApiService::toggleXrayMode() {
  TessalyDAWStateBase& s = workspace_.base;
  if (s.rawNotes().empty()) co_return;
  if (s.xrayVisible || anyNoteHasContourKey(s.rawNotes())) {
    workspace_.update([&] { s.xrayVisible = !s.xrayVisible; });
    co_return;
  }
  workspace_.audio().pauseAllPlayers();
  // Set directly and not through a BusyFlag, because the state must outlast this coroutine: it is
  // the poll that ends it. Each failure below therefore has to take both values back itself.
  workspace_.update([&] {
    s.isXrayProcessing = true;
    s.xrayVisible = true;
  });
  if (!s.taskId) {
    // The cached audio is found whatever the case or blanks of its key.
    const auto key = std::find_if(s.cachedStemPaths.begin(), s.cachedStemPaths.end(), [&](const auto& entry) {
      return QString::fromStdString(entry.first).trimmed().toLower() ==
             QString::fromStdString(s.activeStem).trimmed().toLower();
    });
    if (key == s.cachedStemPaths.end()) {
      QStringList keys;
      for (const auto& [k, path] : s.cachedStemPaths) keys << QString::fromStdString(k);
      workspace_.showSaveConfirmation("Missing audio data. Available keys: [" + keys.join(", ") + "]");
      workspace_.update([&] {
        s.isXrayProcessing = false;
        s.xrayVisible = false;
      });
      co_return;
    }
    // Takes over the spelling of the cache, since the lookups that follow are exact. With "Bass "
    // active and "bass" cached, the active stem becomes "bass".
    s.activeStem = key->first;
  }
  const QString stem = QString::fromStdString(s.activeStem);
  const QString establishing = QStringLiteral("Establishing new server session for X-Ray...");
  const auto error = co_await startXrayJob(stem, establishing, /*snapshotWhenAccepted=*/true);
  // After a successful start isXrayProcessing stays on until xrayTick finishes the job.
  if (!alive_ || !error) co_return;
  workspace_.logToSupabase("XRAY error: " + *error);
  workspace_.showSaveConfirmation("Connection error: " + *error);
  workspace_.update([&] {
    s.xrayVisible = false;
    s.isXrayProcessing = false;
    s.isProcessing = false;
  });
}

QCoro::Task<> DawApiService::forceReprocessXray() {
  TessalyDAWStateBase& s = workspace_.base;
  if (s.rawNotes().empty()) co_return;
  const QString title = QStringLiteral("Force Reprocess");
  const QString question =
      "This will re-run the heavy X-Ray pitch extraction on the server for the current [" +
      QString::fromStdString(s.activeStem).toUpper() +
      "] stem and overwrite your current pitch contours. Proceed?";
  const QString cancel = QStringLiteral("Cancel");
  const QString proceed = QStringLiteral("Proceed");
  const bool confirmed = co_await dialogs_.confirm(title, question, cancel, proceed);
  if (!alive_ || !confirmed) co_return;

  // Read before the players are paused, since pausing may change it and playback could then not be
  // restored.
  const bool wasPlaying = s.isPlaying;
  workspace_.audio().pauseAllPlayers();
  workspace_.update([&] {
    s.isXrayProcessing = true;
    s.xrayVisible = true;
  });
  const QString stem = QString::fromStdString(s.activeStem);
  const QString establishing = QStringLiteral("Establishing new server session for Reprocess...");
  const auto error = co_await startXrayJob(stem, establishing, /*snapshotWhenAccepted=*/false);
  if (!alive_) co_return;
  if (error) {
    workspace_.logToSupabase("XRAY Reprocess error: " + *error);
    workspace_.showSaveConfirmation("Reprocess failed: " + *error);
    // Unlike toggleXrayMode this leaves xrayVisible on. The old contours are still there, because
    // notes are replaced only when a job completes.
    workspace_.update([&] {
      s.isXrayProcessing = false;
      s.isProcessing = false;
    });
  }
  // Runs after a start and after a failure alike. Playback picks up as soon as the job is under
  // way and does not wait for its result.
  if (wasPlaying)
    co_await workspace_.audio().playAllPlayers();
  else
    workspace_.audio().pauseAllPlayers();
}

// Every tick of the timer runs xrayTick with this same shared Poll, which is how the failure count
// carries over from one tick to the next.
void DawApiService::pollForXrayReprocess(QString pollJobId, QString stemKey) {
  auto poll = startPoll(std::move(pollJobId), std::move(stemKey));
  connect(&workspace_.pollTimer, &QTimer::timeout, this, [this, poll] { xrayTick(poll); });
}

// The common ending of a poll that brought no result. With clearTask the task id is dropped, so
// the next X-Ray request opens a new server session.
void DawApiService::finishXrayPoll(const QString& message, bool clearTask) {
  TessalyDAWStateBase& s = workspace_.base;
  workspace_.update([&] {
    s.isXrayProcessing = false;
    s.isProcessing = false;
    s.statusMessage.clear();
    if (clearTask) s.taskId.reset();
  });
  workspace_.showSaveConfirmation(message);
}

// One round of the poll. A JSON object with status 200 is a progress report, a result or an error.
// Another status ends the poll and the session. A missing or unreadable answer is counted and
// tolerated up to a limit.
QCoro::Task<> DawApiService::xrayTick(std::shared_ptr<Poll> poll) {
  const auto asked = co_await askPollStatus(poll);
  if (!asked) co_return;
  const HttpResponse& response = *asked;
  TessalyDAWStateBase& s = workspace_.base;
  const std::string stem = poll->target.toStdString();
  // The poll is stopped before the wait, so that no new tick starts while the job record is being
  // cleared. False means that the service is gone and the caller must return at once.
  const auto end = [&]() -> QCoro::Task<bool> {
    stopPoll();
    co_await clearActiveJob();
    co_return static_cast<bool>(alive_);
  };
  const Json answer = response.status == 200 ? parseAnswer(response.body) : Json();
  if (response.status == 200 && answer.is_object()) {
    workspace_.update(
        [&] { s.statusMessage = answerText(answer, "message", "Processing X-Ray...").toStdString(); });
    const QString status = answerText(answer, "status");
    if (status == "complete") {
      // A complete answer without "result" becomes a null value, which parseXrayResult reports as
      // having no notes. The job is ended in either case, since asking again would not change a
      // finished result.
      const auto result = parseXrayResult(answer.contains("result") ? answer["result"] : Json());
      if (!co_await end()) co_return;
      if (!result.ok())
        co_return finishXrayPoll("X-Ray Error: " + QString::fromStdString(result.error()), false);
      // The result is stored under the stem the job was started for, which need not be the active
      // one any more. The snapshot comes last, when notes, trace and flags are all in place.
      workspace_.update([&] {
        s.statusMessage.clear();
        s.allStemsNotes.set(stem, result->notes);
        if (result->trace) s.allStemsContinuousXray.set(stem, *result->trace);
        s.isXrayProcessing = false;
        s.xrayVisible = true;
        s.isProcessing = false;
        registerUndoSnapshot(s, workspace_);
      });
      workspace_.showSaveConfirmation(QStringLiteral("X-Ray high-resolution tracking complete."));
    } else if (status == "error") {
      const QString message = answerText(answer, "message");
      if (!co_await end()) co_return;
      // An error that contains "not found" in any case also drops the task id: "Job Not Found"
      // does, "Out of memory" does not.
      finishXrayPoll("X-Ray Error: " + message, message.toLower().contains("not found"));
    }
    co_return;
  }
  if (response.answered() && response.status != 200) {
    if (!co_await end()) co_return;
    co_return finishXrayPoll("Server Error: Status " + QString::number(response.status) + ". Session reset.",
                             true);
  }
  const QString error =
      response.answered() ? QStringLiteral("the status answer is not JSON") : response.networkError;
  workspace_.logToSupabase("X-Ray polling network blink: " + error);
  // Counted from zero, the 20th failure still waits for the next tick and the 21st ends the poll.
  if (++poll->failures <= 20) co_return;
  if (!co_await end()) co_return;
  // The task id is kept, because an unreachable server does not show that the session is lost.
  finishXrayPoll(QStringLiteral("Network timeout while polling server."), false);
}

// Waits for the job itself instead of handing it to the poll, so the caller can go on with the
// contours as soon as this answers true. The job is not recorded as the active one, and no undo
// snapshot is taken.
QCoro::Task<bool> DawApiService::_ensureXrayGenerated(QString stemKey) {
  TessalyDAWStateBase& s = workspace_.base;
  const std::string stem = stemKey.toStdString();
  if (anyNoteHasContour(s.allStemsNotes.find(stem))) co_return true;
  workspace_.update([&] {
    s.isProcessing = true;
    s.statusMessage = "Auto-generating high-res X-Ray data for " + stemKey.toUpper().toStdString() + "...";
  });
  // Failures are logged and answered as false. No message is shown from here.
  const auto fail = [&](const QString& error) {
    workspace_.logToSupabase("Auto X-Ray error for " + stemKey + ": " + error);
    return false;
  };
  if (!s.taskId) {
    const auto task = co_await openXraySession(stemKey);
    if (!alive_) co_return false;
    if (!task.ok()) co_return fail(QString::fromStdString(task.error()));
    s.taskId = task->toStdString();
  }
  const auto job = co_await requestXray(stemKey);
  if (!alive_) co_return false;
  if (!job.ok()) co_return fail(QString::fromStdString(job.error()));
  const QString jobId = *job;
  // Unlike the poll, this wait has a limit: a job that never ends must not
  // hold the comparison that waits for it forever.
  for (int attempt = 0; attempt < workspace_.timing().xrayEnsurePollLimit; ++attempt) {
    const auto interval = std::chrono::milliseconds(workspace_.timing().pollIntervalMs);
    // The pause comes before the first question, so even a job that finishes at once takes one
    // interval.
    co_await QCoro::sleepFor(interval);
    if (!alive_) co_return false;
    const auto response = co_await getTaskStatus(jobId);
    if (!alive_) co_return false;
    // A failed question uses up a round but does not end the wait, whereas xrayTick gives up on an
    // answered status other than 200.
    if (response.status != 200) continue;
    const Json answer = parseAnswer(response.body);
    if (!answer.is_object()) continue;
    workspace_.update(
        [&] { s.statusMessage = answerText(answer, "message", "Processing X-Ray...").toStdString(); });
    const QString status = answerText(answer, "status");
    if (status == "error")
      co_return fail(answerText(answer, "message", QStringLiteral("the X-Ray job failed")));
    if (status != "complete") continue;
    const auto result = parseXrayResult(answer.contains("result") ? answer["result"] : Json());
    if (!result.ok()) co_return fail(QString::fromStdString(result.error()));
    // Stores the data only and leaves xrayVisible as the user had it.
    workspace_.update([&] {
      s.allStemsNotes.set(stem, result->notes);
      if (result->trace) s.allStemsContinuousXray.set(stem, *result->trace);
    });
    co_return true;
  }
  co_return fail(QStringLiteral("the X-Ray job did not finish in time"));
}

}  // namespace tessaly
