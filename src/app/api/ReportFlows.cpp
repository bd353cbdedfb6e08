// The report exports: a marked stem (the stem's WAV with markers at forensic
// findings), the Tonegraph (an SVG pitch graph), the PDF dossiers of every
// stem with X-Ray data and the dossier summary (Markdown shown in the
// window). Each asks the analysis server, offers what it answers for saving
// and releases its busy flag on every path; nothing is written unless the
// user chose a destination.

#include "app/api/DawApiService.h"
#include "app/api/ServerAnswer.h"
#include "app/workspace/BusyFlag.h"
#include "app/workspace/TessalyDAWState.h"
#include "core/analysis/ManifestEnrichment.h"
#include "core/export/ReportRules.h"

namespace tessaly {
namespace {

QString upper(const QString& stem) {
  return stem.toUpper();
}

// "task_id" names the session's task, or "offline_session" when there is none.
FormPart taskPart(const TessalyDAWStateBase& s) {
  return FormPart::field(QStringLiteral("task_id"),
                         s.taskId ? QString::fromStdString(*s.taskId) : QStringLiteral("offline_session"));
}

QString jsonText(const Json& value) {
  return QString::fromStdString(value.dump());
}

// The shared empty list lets this return a reference for a stem without notes too. The reference
// points into the workspace, so callers use it up before their first co_await, after which the
// notes may have been replaced.
const NoteList& notesOf(const TessalyDAWStateBase& s, const QString& stem) {
  static const NoteList kNone;
  const NoteList* notes = s.allStemsNotes.find(stem.toStdString());
  return notes ? *notes : kNone;
}

// The Base64 file of a "success" answer under `key`; nothing when absent or
// not Base64 text.
std::optional<QByteArray> base64File(const Json& answer, const char* key) {
  const auto it = answer.find(key);
  if (it == answer.end() || !it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  // Without the abort option Qt skips characters that are not Base64 and decodes the rest, which
  // would offer a damaged file for saving. With it one bad character makes the whole result count
  // as failed.
  auto decoded = QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                                QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// The text is moved into the returned callable, which therefore owns it and does not depend on the
// caller's string still being there when it runs.
std::function<void(TessalyDAWStateBase&)> exportStatus(std::string text) {
  return [text = std::move(text)](TessalyDAWStateBase& b) { b.exportStatus = text; };
}
void clearExportStatus(TessalyDAWStateBase& b) {
  b.exportStatus.clear();
}

// Why a report request brought no usable answer: no answer at all, or a
// status other than 200; empty when it did.
QString requestFailure(const HttpResponse& response) {
  // Tested first because a status means something only once an answer has arrived. An answered 503
  // gives "Server error 503", and a 200 gives the empty text that callers read as success.
  if (!response.answered()) return response.networkError;
  if (response.status != 200) return "Server error " + QString::number(response.status);
  return {};
}

// The suffix only shapes the name. The extension goes to the save dialog as a separate argument,
// so it must not be part of the suffix.
QString base(const TessalyDAWStateBase& s, const std::string& suffix) {
  return QString::fromStdString(reportFileName(s.originalFileName, suffix));
}

}  // namespace

// The result has three meanings. Nothing means the service went away during the dialog and the
// caller must stop at once. An empty text means the file was saved or the user cancelled, and the
// matching message is already shown. Any other text is the reason saving failed, which is left to
// the caller so that it can put its own wording in front.
QCoro::Task<std::optional<QString>> DawApiService::offerReport(QString name, QString extension,
                                                               QString mimeType, QByteArray bytes,
                                                               QString savedText) {
  const Dialogs::SaveOutcome outcome = co_await dialogs_.saveBytes(name, extension, mimeType, bytes);
  // Control returns to the event loop while the dialog is open, so alive_ has to be tested again
  // before the workspace is used. The same test follows the other waits in these flows.
  if (!alive_) co_return std::nullopt;
  // No error and no path together mean that the user closed the dialog without choosing a
  // destination.
  if (outcome.error.isEmpty())
    workspace_.showSaveConfirmation(outcome.path ? savedText : QStringLiteral("Save cancelled."));
  co_return outcome.error;
}

// The server answers this request with the WAV itself, so a 200 body is offered as it is, without
// the JSON and Base64 steps of the other exports. Failures of the request and of saving meet in
// one text, which is shown once at the end.
QCoro::Task<> DawApiService::exportMarkedStem(QString stemKey) {
  TessalyDAWStateBase& s = workspace_.base;
  const bool isActive = s.activeStem == stemKey.toStdString();
  std::optional<Json> aiEvents;
  // The workspace holds one detection result, not one for each stem, so its events are added only
  // when the exported stem is the active one. For another stem the markers come from its notes
  // alone.
  if (isActive && s.aiDetectionResult) aiEvents = Json{{"events", s.aiDetectionResult->events}};
  const std::vector<ReportMarker> markers = markedStemMarkers(notesOf(s, stemKey), aiEvents);
  // Leaves before the busy flag is raised and before anything is sent, since there would be
  // nothing to embed.
  if (markers.empty()) {
    workspace_.showSaveConfirmation("No forensic artifacts found to embed for " + upper(stemKey) + ".");
    co_return;
  }
  // The flag is a local of the coroutine, so it lives on across the waits, including the time the
  // save dialog is open, and goes when the flow returns, whichever way that happens.
  const BusyFlag busy(workspace_, &TessalyDAWStateBase::isExporting,
                      exportStatus("Embedding markers into WAV..."), clearExportStatus);
  std::vector<FormPart> parts{
      taskPart(s), FormPart::field(QStringLiteral("stem_target"), stemKey),
      FormPart::field(QStringLiteral("markers_json"), jsonText(markersToJson(markers)))};
  const HttpResponse response = co_await post(QStringLiteral("/api/export-marked-stem"), std::move(parts));
  if (!alive_) co_return;
  QString failure = requestFailure(response);
  if (failure.isEmpty()) {
    const auto saved = co_await offerReport(base(s, stemKey.toStdString() + "_marked"), QStringLiteral("wav"),
                                            QStringLiteral("audio/wav"), response.body,
                                            QStringLiteral("Marked WAV saved successfully."));
    if (!saved) co_return;
    // Empty after a save or a cancel, which keeps the message offerReport has just shown from
    // being replaced below.
    failure = *saved;
  }
  if (!failure.isEmpty()) workspace_.showSaveConfirmation("Marked stem export failed: " + failure);
}

// The end of the visible range comes before its start in the parameter list. Both are doubles, so
// swapped arguments would compile without a warning.
QCoro::Task<> DawApiService::downloadTonegraph(bool fullSong, QString stemKey, double visibleEnd,
                                               double visibleStart) {
  TessalyDAWStateBase& s = workspace_.base;
  const NoteList& notes = notesOf(s, stemKey);
  if (notes.empty()) co_return;
  const BusyFlag busy(workspace_, &TessalyDAWStateBase::isExporting, exportStatus("Generating Tonegraph™..."),
                      clearExportStatus);
  // The notes are enriched and turned into text here, before the wait, so later edits in the
  // workspace do not reach the request.
  std::vector<FormPart> parts{
      taskPart(s),
      FormPart::field(QStringLiteral("notes_manifest"), jsonText(enrichManifestWithPolyphonicContext(notes))),
      FormPart::field(QStringLiteral("full_song"),
                      fullSong ? QStringLiteral("true") : QStringLiteral("false")),
      FormPart::field(QStringLiteral("visible_start"), QString::fromStdString(decimalText(visibleStart))),
      FormPart::field(QStringLiteral("visible_end"), QString::fromStdString(decimalText(visibleEnd))),
      FormPart::field(QStringLiteral("song_duration"), QString::fromStdString(decimalText(s.songDuration)))};
  const HttpResponse response = co_await post(QStringLiteral("/generate-tonegraph"), std::move(parts));
  if (!alive_) co_return;
  QString failure = requestFailure(response);
  if (failure.isEmpty()) {
    // A body that is not JSON ends the flow at the next test as well: parseAnswer gives a
    // discarded value, answerText turns that into an empty text, and an empty text is not
    // "success".
    const Json answer = parseAnswer(response.body);
    if (answerText(answer, "status") != "success") co_return;  // nothing is shown
    const std::optional<QByteArray> svg = base64File(answer, "svg_b64");
    if (!svg) {
      failure = QStringLiteral("the graph in the server's answer is not Base64 text");
    } else {
      const auto saved =
          co_await offerReport(base(s, "tonegraph"), QStringLiteral("svg"), QStringLiteral("image/svg+xml"),
                               *svg, QStringLiteral("Tonegraph™ saved successfully."));
      if (!saved) co_return;
      failure = *saved;
    }
  }
  if (!failure.isEmpty()) workspace_.showSaveConfirmation("Tonegraph™ generation failed: " + failure);
}

// Works through the stems one after another, with one request and one save dialog at a time. A
// failed request or an unreadable PDF ends the whole run, and files saved in earlier rounds stay
// where they are.
QCoro::Task<> DawApiService::downloadDossier() {
  TessalyDAWStateBase& s = workspace_.base;
  // A local copy of the list, so the loop keeps its footing when the workspace changes during a
  // request or a dialog.
  const std::vector<std::string> stems = s.getStemsWithXray();
  if (stems.empty()) {
    workspace_.showSaveConfirmation(QStringLiteral("No X-Ray data to analyze. Please process a stem first."));
    co_return;
  }
  // Starts with an empty status because each round of the loop sets its own text, naming the stem
  // in hand.
  const BusyFlag busy(workspace_, &TessalyDAWStateBase::isExporting, exportStatus(""), clearExportStatus);
  for (const std::string& stem : stems) {
    const QString key = QString::fromStdString(stem);
    workspace_.update(
        [&] { s.exportStatus = "Generating dossier PDF for " + upper(key).toStdString() + "..."; });
    // The notes are looked up again in each round, so a stem whose notes changed during an earlier
    // dialog is sent in its current state.
    std::vector<FormPart> parts{
        taskPart(s),
        FormPart::field(QStringLiteral("notes_manifest"),
                        jsonText(enrichManifestWithPolyphonicContext(notesOf(s, key)))),
        FormPart::field(QStringLiteral("session_meta"), QString::fromStdString(dossierSessionMeta(
                                                            s.originalFileName, s.songDuration, stem)))};
    const HttpResponse response = co_await post(QStringLiteral("/generate-dossier"), std::move(parts));
    if (!alive_) co_return;
    if (const QString failure = requestFailure(response); !failure.isEmpty()) {
      workspace_.showSaveConfirmation("Dossier generation failed: " + failure + " on " + key);
      co_return;
    }
    const Json answer = parseAnswer(response.body);
    if (answerText(answer, "status") != "success") continue;
    const std::optional<QByteArray> pdf = base64File(answer, "pdf_b64");
    if (!pdf) {
      workspace_.showSaveConfirmation("Dossier generation failed: the PDF for " + key +
                                      " is not Base64 text");
      co_return;
    }
    co_await dialogs_.saveBytes(base(s, stem + "_dossier"), QStringLiteral("pdf"),
                                QStringLiteral("application/pdf"), *pdf);
    if (!alive_) co_return;
  }
  workspace_.showSaveConfirmation(stems.size() == 1 ? QStringLiteral("Dossier saved successfully.")
                                                    : QStringLiteral("All Dossiers saved successfully."));
}

// Uses the same endpoint as the PDF export but reads "report_md" from the answer and hands the
// text back instead of saving it. The notes go out as stored, without the enrichment of the PDF
// request. When nothing is returned, the reason has already been shown, unless the service itself
// is gone.
QCoro::Task<std::optional<QString>> DawApiService::fetchDossierSummary(QString stemKey) {
  TessalyDAWStateBase& s = workspace_.base;
  // This flow raises isProcessing and writes statusMessage, not the export pair, so it shows as
  // processing and leaves exportStatus alone.
  const BusyFlag busy(
      workspace_, &TessalyDAWStateBase::isProcessing,
      [key = upper(stemKey).toStdString()](TessalyDAWStateBase& b) {
        b.statusMessage = "Compiling Forensic Dossier for " + key + "...";
      },
      [](TessalyDAWStateBase& b) { b.statusMessage.clear(); });
  std::vector<FormPart> parts{
      taskPart(s),
      FormPart::field(QStringLiteral("session_meta"),
                      QString::fromStdString(
                          dossierSessionMeta(s.originalFileName, s.songDuration, stemKey.toStdString()))),
      FormPart::field(QStringLiteral("notes_manifest"), jsonText(toJson(notesOf(s, stemKey))))};
  const HttpResponse response = co_await post(QStringLiteral("/generate-dossier"), std::move(parts));
  if (!alive_) co_return std::nullopt;
  if (!response.answered()) {
    workspace_.showSaveConfirmation("Network error generating dossier: " + response.networkError);
    co_return std::nullopt;
  }
  if (response.status != 200) {
    workspace_.showSaveConfirmation("Server error: " + QString::number(response.status));
    co_return std::nullopt;
  }
  const Json answer = parseAnswer(response.body);
  if (answerText(answer, "status") != "success") {
    workspace_.showSaveConfirmation(QStringLiteral("Failed to generate dossier."));
    co_return std::nullopt;
  }
  // A successful answer without the text still yields Markdown, so the caller has a heading and an
  // explanation to show.
  co_return answerText(answer, "report_md", QStringLiteral("# Error\nMarkdown payload missing from server."));
}

}  // namespace tessaly
