/*
 * Loads a second vocal take and aligns one track to another with the analysis server's help. A
 * second take is uploaded, polled to its end and kept as notes. A comparison first makes sure both
 * tracks have X-Ray data, gathers their audio, uploads it with the notes, polls the call and then
 * applies the answer to the target track. Both flows wait in their own sleep loops instead of
 * using the workspace's poll timer. As the workspace may close during a wait, alive_ is checked
 * before it is used again.
 */
#include "app/api/DualTakeFlows.h"

#include <QCoroTimer>
#include <QUrl>
#include <chrono>
#include <cmath>

#include "app/api/DawApiService.h"
#include "app/api/ServerAnswer.h"
#include "app/workspace/BusyFlag.h"
#include "app/workspace/DawAudioController.h"
#include "app/workspace/SharedBytesQt.h"
#include "app/workspace/TessalyDAWState.h"
#include "core/analysis/TakeComparison.h"

namespace tessaly {
namespace {

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

// Why an exchange did not answer 200: the status code, or the network's reason.
QString failureCode(const HttpResponse& response) {
  // A 503 gives "503"; an exchange that got no answer gives the network's own error text.
  return response.answered() ? QString::number(response.status) : response.networkError;
}

// A track without notes is sent as an empty JSON array, so the form field still holds valid JSON.
QString noteListText(const NoteList* notes) {
  return notes ? q(toJson(*notes).dump()) : QStringLiteral("[]");
}

}  // namespace

DualTakeFlows::DualTakeFlows(TessalyDAWState& workspace, DawApiService& api, DualTakeDialogs& dialogs,
                             QObject* parent)
    : QObject(parent), workspace_(workspace), api_(api), dialogs_(dialogs), alive_(&workspace) {}

DualTakeFlows::~DualTakeFlows() {
  // Cleared before the abort, because aborting resumes the flows waiting on network_ and they must
  // find no workspace.
  alive_.clear();
  abortPendingReplies(network_);
}

QString DualTakeFlows::sessionId() const {
  // A session the server has not analysed yet has no task id, so a fixed name takes its place in
  // the uploads.
  return q(workspace_.base.taskId.value_or("temp_session"));
}

QCoro::Task<HttpResponse> DualTakeFlows::post(QString path, std::vector<FormPart> parts) {
  const QUrl url(q(workspace_.base.apiBaseUrl) + path);
  HttpTimeouts timeouts;
  // Changes just the wait for the answer to start; the other limits keep their defaults.
  timeouts.answerStart = std::chrono::milliseconds(workspace_.timing().uploadAnswerTimeoutMs);
  auto response = co_await postForm(network_, url, std::move(parts), timeouts);
  co_return response;
}

// The argument is appended as it is, so the caller must have percent-encoded any ids in it.
QCoro::Task<HttpResponse> DualTakeFlows::get(QString pathAndQuery) {
  const QNetworkRequest request(QUrl(q(workspace_.base.apiBaseUrl) + pathAndQuery));
  const QByteArray verb = "GET";
  auto response = co_await sendHttpRequest(network_, verb, request);
  co_return response;
}

// --- the second take

QCoro::Task<> DualTakeFlows::_loadSecondaryVocalTake() {
  TessalyDAWStateBase& s = workspace_.base;
  const auto picked = co_await dialogs_.openSecondTakeFile();
  // Cancelling the picker or choosing an empty file ends the flow before the busy flag is raised
  // or the current second take is touched.
  if (!alive_ || !picked || picked->bytes.isEmpty()) co_return;
  const TakeAudioType type = co_await dialogs_.askTakeAudioType();
  if (!alive_) co_return;
  const bool isMix = type == TakeAudioType::mix;
  BusyFlag busy(
      workspace_, &TessalyDAWStateBase::isProcessing,
      [&](TessalyDAWStateBase& b) {
        b.showSecondaryTake = true;
        b.statusMessage = isMix ? "Isolating vocals..." : "Extracting X-ray data for Take B...";
        // The previous second take is dropped at once, so its notes are not shown while the new
        // one is processed. A failed load does not bring it back.
        b.secondaryTake = DualTakeXraySettings{};
      },
      [](TessalyDAWStateBase& b) { b.statusMessage.clear(); });

  const auto fail = [&](const QString& error) {
    workspace_.logToSupabase("Secondary load error: " + error, QStringLiteral("ERROR"));
    workspace_.showSaveConfirmation("Secondary load error: " + error);
  };
  std::vector<FormPart> parts{FormPart::field("is_mix", isMix ? "true" : "false"),
                              FormPart::field("session_id", sessionId()),
                              FormPart::fileFromBytes("file", picked->name, picked->bytes)};
  const QString endpoint = QStringLiteral("/api/dual-take/process-secondary");
  const auto started = co_await post(endpoint, std::move(parts));
  if (!alive_) co_return;
  if (started.status != 200) co_return fail("Server error: " + failureCode(started));
  const QString jobId = answerText(parseAnswer(started.body), "job_id");
  if (jobId.isEmpty()) co_return fail(QStringLiteral("the server named no job"));

  // No limit on the polls: a second take is as long as it is.
  for (;;) {
    // The pause comes before each question, including the first, so the server is never asked in a
    // tight loop.
    co_await QCoro::sleepFor(std::chrono::milliseconds(workspace_.timing().secondTakePollMs));
    if (!alive_) co_return;
    const auto response = co_await api_.getTaskStatus(jobId);
    if (!alive_) co_return;
    // A single failed status request ends this flow; there is no retry count as in the stem poll.
    if (response.status != 200) co_return fail("Server returned " + failureCode(response));
    const Json answer = parseAnswer(response.body);
    workspace_.update([&] {
      s.statusMessage =
          answerText(answer, "message", QStringLiteral("Processing secondary take...")).toStdString();
    });
    const QString status = answerText(answer, "status");
    if (status == "error") co_return fail(answerText(answer, "message"));
    // Anything other than "error" and "complete" counts as still running and goes round again.
    if (status != "complete") continue;
    // Stays empty when the result carries no "notes" array; the take is then kept without notes
    // and no error is shown.
    std::vector<Json> points;
    if (const auto result = answer.find("result"); result != answer.end() && result->is_object())
      if (const auto notes = result->find("notes"); notes != result->end() && notes->is_array())
        points.assign(notes->begin(), notes->end());
    workspace_.update([&] {
      // The second take may have been removed while the server worked; its notes are then
      // discarded instead of bringing it back.
      if (s.secondaryTake) s.secondaryTake->notes = std::move(points);
    });
    co_return;
  }
}

// --- the comparison

QCoro::Task<std::optional<FormPart>> DualTakeFlows::trackAudioPart(QString field, AudioChannel track) {
  TessalyDAWStateBase& s = workspace_.base;
  const QString label = q(track.label);
  // Audio in memory is used only if the entry exists, its pointer is set and it holds bytes;
  // failing any of these, the track goes through the cache below.
  if (const SharedBytes* bytes = s.stemAudioBytes.find(track.key); bytes && *bytes && !(*bytes)->empty())
    co_return FormPart::fileFromBytes(field, label, toQByteArray(*bytes));
  // Analysed stems are kept as cache files (or still on the server), as playback finds them.
  const QString key = q(track.key);
  const QString base = q(s.apiBaseUrl);
  const QString task = q(s.taskId.value_or(""));
  const auto cached = co_await workspace_.audio().cacheStemAudio(key, base, task);
  // Nothing is answered both when the workspace closed and when the audio could not be obtained,
  // so the caller checks alive_ first to tell them apart.
  if (!alive_ || !cached.ok()) co_return std::nullopt;
  co_return FormPart::fileFromPath(field, label, *cached);
}

// Uploads the parts and answers the ids needed for polling. It does not use the workspace after
// the wait, so the check for a closed workspace is left to the caller.
QCoro::Task<Result<DualTakeFlows::StartedCall>> DualTakeFlows::startComparison(std::vector<FormPart> parts) {
  const QString endpoint = QStringLiteral("/api/dual-take/compare");
  const auto response = co_await post(endpoint, std::move(parts));
  if (response.status != 200) co_return Error{"Upload error: " + failureCode(response).toStdString()};
  const Json answer = parseAnswer(response.body);
  const QString callId = answerText(answer, "call_id");
  // The job counts as started only with the status "processing" and a call id, since the status
  // path cannot be built without one. The task id may be empty.
  if (answerText(answer, "status") != "processing" || callId.isEmpty())
    co_return Error{"Server failed to start job."};
  co_return StartedCall{callId, answerText(answer, "task_id")};
}

QCoro::Task<Result<Json>> DualTakeFlows::pollComparison(StartedCall call) {
  TessalyDAWStateBase& s = workspace_.base;
  // The call id is encoded as a single path segment: "a/b" becomes "a%2Fb" and does not add a
  // level to the path.
  const QString path = "/api/dual-take/status/" + QUrl::toPercentEncoding(call.callId) +
                       "?task_id=" + QUrl::toPercentEncoding(call.taskId);
  for (;;) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(workspace_.timing().comparisonPollMs));
    // This text is not shown to anyone: the caller tests alive_ before it looks at the error.
    if (!alive_) co_return Error{"the workspace closed"};
    const auto response = co_await get(path);
    if (!alive_) co_return Error{"the workspace closed"};
    if (response.status != 200)
      co_return Error{"Error checking status: " + failureCode(response).toStdString()};
    Json answer = parseAnswer(response.body);
    const QString status = answerText(answer, "status");
    if (status == "success") co_return answer;
    // Only "processing" keeps the loop going, so an empty or unfamiliar status ends the comparison
    // as failed instead of polling forever.
    if (status != "processing") co_return Error{"Alignment failed on server."};
    const auto progress = answer.find("progress");
    // Rounded to a whole percent, and 0 when missing or not a number: 42.6 becomes 43, shown as
    // "[43%]" with progress 0.43. The clamp below keeps the progress value between 0 and 1 if the
    // server reports more than 100.
    const long long percent =
        progress != answer.end() && progress->is_number() ? std::llround(progress->get<double>()) : 0;
    const QString stage = answerText(answer, "stage", QStringLiteral("Processing..."));
    workspace_.update([&] {
      s.progress = std::clamp(static_cast<double>(percent) / 100.0, 0.0, 1.0);
      s.statusMessage = ("[" + QString::number(percent) + "%] " + stage).toStdString();
    });
  }
}

QCoro::Task<> DualTakeFlows::_runAnyToAnyForensicAlign(AudioChannel source, AudioChannel target) {
  TessalyDAWStateBase& s = workspace_.base;
  // Held until this coroutine ends, which includes the awaited applyComparison, so the workspace
  // stays busy until the aligned track has been reloaded. Progress is reset on entry and on
  // release.
  BusyFlag busy(
      workspace_, &TessalyDAWStateBase::isProcessing,
      [](TessalyDAWStateBase& b) {
        b.progress = 0.0;
        b.statusMessage = "Preparing audio and validating X-Ray data...";
      },
      [](TessalyDAWStateBase& b) {
        b.progress = 0.0;
        b.statusMessage.clear();
      });
  const auto report = [&](const QString& error) {
    workspace_.logToSupabase("Dual Comparison Error: " + error, QStringLiteral("ERROR"));
    workspace_.showSaveConfirmation("Comparison Error: " + error);
  };

  const QString sourceKey = q(source.key);
  const QString targetKey = q(target.key);
  const bool sourceReady = co_await api_._ensureXrayGenerated(sourceKey);
  if (!alive_) co_return;
  // The target's X-Ray data is not requested once the source's has failed, as the comparison needs
  // both.
  const bool targetReady = sourceReady ? co_await api_._ensureXrayGenerated(targetKey) : false;
  if (!alive_) co_return;
  if (!sourceReady || !targetReady) {
    workspace_.showSaveConfirmation(
        QStringLiteral("Error: Could not generate required high-res X-Ray data."));
    co_return;
  }

  workspace_.update(
      [&] { s.statusMessage = "Uploading " + target.label + " and " + source.label + " for alignment..."; });
  // The order matters: the source goes as file_1 with notes_a_json and the target as file_2 with
  // notes_b_json. Swapping one pair alone would match the audio with the other track's notes.
  const QString sourceField = QStringLiteral("file_1");
  const QString targetField = QStringLiteral("file_2");
  const auto sourceAudio = co_await trackAudioPart(sourceField, source);
  if (!alive_) co_return;
  const auto targetAudio = co_await trackAudioPart(targetField, target);
  if (!alive_) co_return;
  if (!sourceAudio || !targetAudio) {
    workspace_.showSaveConfirmation(QStringLiteral("Error: Audio data missing from RAM cache."));
    co_return;
  }

  // The notes are read here, after the X-Ray and audio waits, so data generated in those steps is
  // included.
  std::vector<FormPart> parts{
      FormPart::field("session_id", sessionId()),
      FormPart::field("notes_a_json", noteListText(s.allStemsNotes.find(source.key))),
      FormPart::field("notes_b_json", noteListText(s.allStemsNotes.find(target.key)))};
  // A signed-out user is not refused here; the field is simply left out.
  if (const QString token = workspace_.accessToken(); !token.isEmpty())
    parts.push_back(FormPart::field("access_token", token));
  parts.push_back(*sourceAudio);
  parts.push_back(*targetAudio);
  const auto started = co_await startComparison(std::move(parts));
  if (!alive_) co_return;
  if (!started.ok()) co_return report(q(started.error()));

  workspace_.update([&] {
    s.progress = 0.05;
    s.statusMessage = "[5%] Initializing task on the analysis server...";
  });
  const StartedCall call = *started;
  const auto answer = co_await pollComparison(call);
  if (!alive_) co_return;
  if (!answer.ok()) co_return report(q(answer.error()));
  const Json success = *answer;
  co_await applyComparison(source, target, success);
}

QCoro::Task<> DualTakeFlows::applyComparison(AudioChannel source, AudioChannel target, Json answer) {
  TessalyDAWStateBase& s = workspace_.base;
  const auto report = [&](const QString& error) {
    workspace_.logToSupabase("Dual Comparison Error: " + error, QStringLiteral("ERROR"));
    workspace_.showSaveConfirmation("Comparison Error: " + error);
  };
  // Everything is read before anything changes, so a bad answer leaves the session whole.
  const auto parsed = parseTakeAlignmentAnswer(answer);
  if (!parsed.ok()) co_return report(q(parsed.error()));
  SharedBytes aligned;
  if (parsed->alignedAudioBase64) {
    // Strict decoding: by default Qt skips invalid characters, which would turn a damaged answer
    // into damaged audio. Here it stops with an error while the session is still unchanged.
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(*parsed->alignedAudioBase64), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) co_return report(QStringLiteral("the aligned audio is not Base64"));
    // Stays null when the answer brought no audio, and is passed on to applyTakeAlignment like
    // that.
    aligned = toSharedBytes(*decoded);
  }
  const TakeAlignmentAnswer& result = *parsed;
  workspace_.update([&] {
    // The old voice is stopped before its handle is erased; without the handle it could no longer
    // be reached and would go on sounding.
    if (const auto* voice = s.stemHandles.find(target.key)) workspace_.engine().stop(*voice);
    s.stemHandles.erase(target.key);
    applyTakeAlignment(s, source, target, result, aligned);
  });
  const QString key = q(target.key);
  const QString base = q(s.apiBaseUrl);
  const QString task = sessionId();
  // The target lost its voice in the update above, so it is loaded again to be heard in its
  // aligned form.
  co_await workspace_.audio().loadStemPlayerSource(key, base, task);
  if (!alive_) co_return;
  workspace_.update([&] { s.dirtyStems.insert(target.key); });
  if (!s.activeStem.empty())
    workspace_.registerUndoSnapshot();  // records the aligned state
  else
    workspace_.triggerAutoSave();
  workspace_.showSaveConfirmation(q(alignedMessage(result.offsetSeconds)), true);
  const int regions = static_cast<int>(result.identicalRegions.size());
  // The alignment is already in the session by now, so the summary only reports it.
  dialogs_._showMatchSummaryModal(
      {regions, q(source.label), q(target.label), result.confidence, result.offsetSeconds});
}

}  // namespace tessaly
