// The piano estimate: the original mix goes to the analysis server, which
// answers its piano part at once (no job); the piano's audio is kept in the
// session beside the other stems, with its meter and mixer entries. It is
// not loaded into the engine here: a project saved afterwards carries it,
// and loading that project makes it a track.

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "app/api/DawApiService.h"
#include "app/api/ServerAnswer.h"
#include "app/workspace/BusyFlag.h"
#include "app/workspace/SharedBytesQt.h"
#include "app/workspace/TessalyDAWState.h"

namespace tessaly {
namespace {

// What the piano answer says, read off the UI thread (the Base64 audio of a
// whole song is megabytes).
struct PianoAnswer {
  bool success = false;
  QString detail;                   // the failure's text
  std::optional<QByteArray> piano;  // absent when "stems" has no "piano"
  QString invalid;                  // set when the answer cannot be used at all
};

PianoAnswer readPianoAnswer(const QByteArray& body) {
  PianoAnswer answer;
  const Json json = parseAnswer(body);
  if (!json.is_object()) {
    answer.invalid = QStringLiteral("The server's answer is not JSON.");
    return answer;
  }
  answer.success = answerText(json, "status") == "success";
  answer.detail = answerText(json, "detail");
  if (!answer.success) return answer;
  const auto stems = json.find("stems");
  if (stems == json.end() || !stems->is_object()) return answer;
  const auto piano = stems->find("piano");
  if (piano == stems->end()) return answer;
  if (!piano->is_string()) {
    answer.invalid = QStringLiteral("The piano audio in the server's answer is not Base64 text.");
    return answer;
  }
  const std::string& text = piano->get_ref<const std::string&>();
  auto decoded = QByteArray::fromBase64Encoding(
      QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())),
      QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) {
    answer.invalid = QStringLiteral("The piano audio in the server's answer is not Base64 text.");
    return answer;
  }
  answer.piano = std::move(*decoded);
  return answer;
}

}  // namespace

QCoro::Task<> DawApiService::_runNuclearPianoExtraction() {
  TessalyDAWStateBase& s = workspace_.base;
  if (!s.originalMixBytes) {
    workspace_.showToneMessage(QStringLiteral("Load an original track first to extract the piano."),
                               MessageTone::failure);
    co_return;
  }
  BusyFlag busy(
      workspace_, &TessalyDAWStateBase::isProcessing,
      [](TessalyDAWStateBase& b) {
        b.statusMessage = "Going nuclear... Extracting piano on the analysis server...";
      },
      [](TessalyDAWStateBase& b) { b.statusMessage.clear(); });
  const auto fail = [this](const QString& error) {
    workspace_.logToSupabase("Nuclear Piano Error: " + error, QStringLiteral("ERROR"));
    workspace_.showToneMessage("Error: " + error, MessageTone::failure);
  };

  const QString projectId = s.taskId ? QString::fromStdString(*s.taskId) : QStringLiteral("temp_proj");
  std::vector<FormPart> parts{FormPart::field(QStringLiteral("project_id"), projectId),
                              FormPart::fileFromBytes(QStringLiteral("file"), QStringLiteral("mix.wav"),
                                                      toQByteArray(s.originalMixBytes))};
  const QString path = QStringLiteral("/extract-nuclear-piano");
  HttpTimeouts timeouts;
  timeouts.answerStart = std::chrono::milliseconds(workspace_.timing().pianoAnswerTimeoutMs);
  const HttpResponse response = co_await post(path, std::move(parts), timeouts);
  if (!alive_) co_return;
  if (!response.answered()) {
    fail(response.timedOut ? QStringLiteral("The analysis server did not answer in time.")
                           : response.networkError);
    co_return;
  }
  if (response.status != 200) {
    // Not shown: the server said no more than its status.
    workspace_.logToSupabase("Nuclear Piano: server status " + QString::number(response.status),
                             QStringLiteral("ERROR"));
    co_return;
  }
  const QByteArray body = response.body;
  QFuture<PianoAnswer> reading = QtConcurrent::run([body] { return readPianoAnswer(body); });
  const PianoAnswer answer = co_await reading;
  if (!alive_) co_return;
  if (!answer.invalid.isEmpty()) {
    fail(answer.invalid);
    co_return;
  }
  if (!answer.success) {
    workspace_.showToneMessage("Piano extraction failed: " + answer.detail, MessageTone::failure);
    co_return;
  }
  if (!answer.piano) co_return;
  workspace_.update([&] {
    s.stemAudioBytes.set("piano", toSharedBytes(*answer.piano));
    s.generatedStems.insert("piano");
    if (!s.meterLevels.contains("piano")) s.meterLevels.set("piano", 1.0);
    if (!s.mixerState.contains("piano")) s.mixerState.set("piano", ChannelState{});
  });
  workspace_.showToneMessage(QStringLiteral("Nuclear Piano Extraction Complete!"), MessageTone::success);
}

}  // namespace tessaly
