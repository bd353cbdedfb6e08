// The AI-vocal inspection: the active stem's audio goes to the server, whose
// answer becomes the session's `aiDetectionResult` (the timeline's heat map
// and the marked stem read it) and is handed back for the forensics dialog.
// One request, no job.

#include "app/api/DawApiService.h"
#include "app/api/ServerAnswer.h"
#include "app/api/StemAudio.h"
#include "app/shell/LogCategories.h"
#include "app/workspace/BusyFlag.h"
#include "app/workspace/TessalyDAWState.h"
#include "core/inspection/AiDetection.h"

namespace tessaly {

// Collects the audio held for each key that `aiInspectionKeys` gives for the active stem. Keys
// without audio are skipped, so an empty result means there is nothing to send. The key "vocals"
// is sent as the file "vocals_check.wav".
std::vector<FormPart> DawApiService::aiInspectionParts() const {
  const TessalyDAWStateBase& s = workspace_.base;
  std::vector<FormPart> parts;
  for (const std::string& key : aiInspectionKeys(s.activeStem)) {
    const QByteArray audio = heldStemAudio(s, key, true);
    if (!audio.isEmpty())
      parts.push_back(FormPart::fileFromBytes("files", QString::fromStdString(key) + "_check.wav", audio));
  }
  return parts;
}

// The parts are gathered before the busy flag is raised, so a stem without audio ends with a
// message and no busy state. The result is the server's JSON on success and nullopt on every other
// path.
QCoro::Task<std::optional<Json>> DawApiService::_runAiVocalInspection() {
  TessalyDAWStateBase& s = workspace_.base;
  const QString stem = QString::fromStdString(s.activeStem).toUpper();
  std::vector<FormPart> parts = aiInspectionParts();
  if (parts.empty()) {
    workspace_.showSaveConfirmation("No audio available for " + stem + ". Generate or load this stem first.");
    co_return std::nullopt;
  }
  // Marks the scan as running for the length of the request; the first callback sets the
  // processing flag and status text, the second takes them back.
  BusyFlag scanning(
      workspace_, &TessalyDAWStateBase::isAiScanRunning,
      [key = stem.toStdString()](TessalyDAWStateBase& b) {
        b.isProcessing = true;
        b.statusMessage = "Running deep forensic analysis on " + key + "...";
      },
      [](TessalyDAWStateBase& b) {
        b.isProcessing = false;
        b.statusMessage.clear();
      });
  if (const QString token = workspace_.accessToken(); !token.isEmpty())
    parts.push_back(FormPart::field("access_token", token));

  HttpTimeouts timeouts;
  // The upload's answer time-out applies, since the request carries whole audio files.
  timeouts.answerStart = std::chrono::milliseconds(workspace_.timing().uploadAnswerTimeoutMs);
  const QString path = QStringLiteral("/detect-ai-vocal");
  const HttpResponse response = co_await post(path, std::move(parts), timeouts);
  // The service may be gone after the wait, so nothing of it is used then.
  if (!alive_) co_return std::nullopt;

  QString error;
  if (!response.answered()) {
    error = response.timedOut ? QStringLiteral("the server took too long to answer") : response.networkError;
  } else if (response.status != 200) {
    // A status other than 200 has its own message, such as "AI Inspection failed: 503"; the other
    // failures fall through to the common ending below.
    scanning.release();
    workspace_.showSaveConfirmation("AI Inspection failed: " + QString::number(response.status));
    co_return std::nullopt;
  } else {
    Json answer = parseAnswer(response.body);
    if (!answer.is_object()) {
      error = QStringLiteral("the answer is not a JSON object");
    } else {
      workspace_.update([&] { s.aiDetectionResult = AiDetectionResult::fromJson(answer); });
      scanning.release();
      co_return answer;
    }
  }
  scanning.release();
  qCDebug(lcFlows).noquote() << "AI Inspection Error:" << error;
  workspace_.showSaveConfirmation("AI Inspection Error: " + error);
  co_return std::nullopt;
}

}  // namespace tessaly
