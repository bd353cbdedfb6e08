// Rhythm analysis: the drum, bass and active stems go to the server, which
// answers the bar lines and the tempo map that the ruler and the timeline
// grid draw. One request, no job.

#include "app/api/DawApiService.h"
#include "app/api/ServerAnswer.h"
#include "app/api/StemAudio.h"
#include "app/shell/LogCategories.h"
#include "app/workspace/BusyFlag.h"
#include "app/workspace/SharedBytesQt.h"
#include "app/workspace/TessalyDAWState.h"

namespace tessaly {
namespace {

// Leaves originalFromMemory at false, so the loaded mix is never returned from here. The caller
// puts it in for the drums only, and a missing bass or helper stem is simply not sent.
QByteArray stemAudio(const TessalyDAWStateBase& s, const std::string& stem) {
  return heldStemAudio(s, stem);
}

// Filled completely before the workspace is touched, so an answer that turns out bad halfway
// leaves the old grid in place.
struct RhythmGridAnswer {
  std::vector<double> barLines;
  std::vector<Json> tempoMap;
};

// The grid of a "success" answer; an error when it has none.
Result<RhythmGridAnswer> gridOf(const Json& answer) {
  const auto bars = answer.find("bar_lines");
  const auto tempo = answer.find("tempo_map");
  if (bars == answer.end() || !bars->is_array()) return Error{"the answer has no bar lines"};
  RhythmGridAnswer grid;
  for (const Json& t : *bars) {
    // One bad entry rejects the whole list: [0.5, 2.5, "x"] is an error, not two bars, because a
    // gap would shift the count of the bars after it. An empty list passes and ends as "Found 0
    // bars."
    if (!t.is_number()) return Error{"a bar line of the answer is not a time"};
    grid.barLines.push_back(t.get<double>());
  }
  // The tempo map is optional and read leniently. When it is absent or not a list it stays empty,
  // and segments that are not objects are dropped.
  if (tempo != answer.end() && tempo->is_array())
    for (const Json& segment : *tempo)
      if (segment.is_object()) grid.tempoMap.push_back(segment);
  return grid;
}

}  // namespace

QCoro::Task<> DawApiService::runRhythmAnalysis() {
  TessalyDAWStateBase& s = workspace_.base;
  if (!s.taskId && !s.originalMixBytes) {
    workspace_.showSaveConfirmation(QStringLiteral("Load or process a track first."));
    co_return;
  }
  const BusyFlag processing(
      workspace_, &TessalyDAWStateBase::isProcessing,
      [](TessalyDAWStateBase& state) { state.statusMessage = "Analyzing multi-stem rhythm grid..."; },
      [](TessalyDAWStateBase& state) { state.statusMessage.clear(); });

  // Without a drum stem the whole mix stands in for the drums.
  QByteArray drums = stemAudio(s, "drums");
  if (drums.isEmpty()) drums = toQByteArray(s.originalMixBytes);
  // Still possible after the first test, which a task id alone satisfies even when no audio is
  // held here.
  if (drums.isEmpty()) {
    workspace_.showSaveConfirmation(QStringLiteral("Error: No audio found to analyze."));
    co_return;
  }
  Json overrides = Json::array();
  // Collected into an array so that the field reads "[]" when there are no overrides.
  for (const Json& entry : s.rhythmOverrides) overrides.push_back(entry);
  std::vector<FormPart> parts{
      FormPart::field("user_overrides_json", QString::fromStdString(overrides.dump())),
      FormPart::fileFromBytes("drums_file", "drums.wav", drums)};
  if (const QByteArray bass = stemAudio(s, "bass"); !bass.isEmpty())
    parts.push_back(FormPart::fileFromBytes("bass_file", "bass.wav", bass));
  // The stem on the timeline helps when it is another instrument.
  if (!s.activeStem.empty() && s.activeStem != "drums" && s.activeStem != "bass")
    if (const QByteArray helper = stemAudio(s, s.activeStem); !helper.isEmpty())
      parts.push_back(FormPart::fileFromBytes("helper_file", "helper.wav", helper));

  // The request can carry three whole audio files, so the wait for the first sign of an answer
  // follows the upload limit of the workspace timing.
  HttpTimeouts timeouts;
  timeouts.answerStart = std::chrono::milliseconds(workspace_.timing().uploadAnswerTimeoutMs);
  const QString path = QStringLiteral("/analyze-rhythm");
  const auto response = co_await post(path, std::move(parts), timeouts);
  if (!alive_) co_return;

  // Collects the causes that are also logged at the end. A status other than 200 and a refusal by
  // the server show their own message and return before that.
  QString error;
  if (!response.answered()) {
    error = response.timedOut ? QStringLiteral("the server took too long to answer") : response.networkError;
  } else if (response.status != 200) {
    workspace_.showSaveConfirmation("Server error: " + QString::number(response.status));
    co_return;
  } else {
    const Json answer = parseAnswer(response.body);
    // Tested before the status, because answerText would give an empty status for a body that is
    // not JSON and it would pass for a refusal without a message.
    if (!answer.is_object()) {
      error = QStringLiteral("the answer is not JSON");
    } else if (answerText(answer, "status") != "success") {
      workspace_.showSaveConfirmation("Rhythm Analysis Failed: " + answerText(answer, "message"));
      co_return;
    } else if (auto grid = gridOf(answer); !grid) {
      error = QString::fromStdString(grid.error());
    } else {
      // Both lists change in the same update, so bar lines and tempo map belong to one analysis.
      // An answer without a tempo map clears the earlier one.
      workspace_.update([&] {
        s.barLines = std::move(grid->barLines);
        s.tempoMap = std::move(grid->tempoMap);
      });
      // The count is read from the workspace because the list in grid has been moved away by now.
      workspace_.showSaveConfirmation("Tempo Map Ready! Found " + QString::number(s.barLines.size()) +
                                      " bars.");
      co_return;
    }
  }
  qCWarning(lcFlows).noquote() << "Rhythm Analysis Error:" << error;
  workspace_.logToSupabase("Rhythm Analysis Error: " + error, QStringLiteral("ERROR"));
  workspace_.showSaveConfirmation("Rhythm Analysis Error: " + error);
}

}  // namespace tessaly
