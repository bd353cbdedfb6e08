// Hearing edits and exporting: the server renders a stem's edited notes or
#include "app/shell/LogCategories.h"
// mixes the master; the workstation polls the job, downloads the audio and
// makes it the stem's voice or offers it for saving.

#include <QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include "app/api/DawApiService.h"
#include "app/api/ServerAnswer.h"
#include "app/io/AtomicFileQt.h"
#include "app/workspace/BusyFlag.h"
#include "app/workspace/DawAudioController.h"
#include "app/workspace/Dialogs.h"
#include "app/workspace/SharedBytesQt.h"
#include "app/workspace/TessalyDAWState.h"
#include "audio/wav/WavCues.h"
#include "core/render/RenderRequest.h"
#include "core/workspace/EditHistory.h"

namespace tessaly {
namespace {

// Both flows run the same chain: make sure there is a server task, post the edits and audio to one
// endpoint, poll the returned job, then download the file its result names. The outer coroutines
// hold the busy flag and report errors, while the inner ones do the steps and return error text,
// with an empty string meaning there is nothing left to report. They share the session state in
// `workspace_.base`, above all `taskId` and `cachedStemPaths`. Since the workspace can close
// during a wait, `alive_` is checked before that state is used again.
const QString kRenderEndpoint = QStringLiteral("/batch-render-and-mix");

// What a render or export shows while it runs, and takes away when it ends.
BusyFlag::Change startExportStatus(std::string text) {
  // The text is moved into the closure because the closure outlives this call. It is copied out on
  // use, so the closure can run more than once.
  return [text = std::move(text)](TessalyDAWStateBase& s) {
    s.exportStatus = text;
    s.progress = 0.0;
  };
}
void clearExportStatus(TessalyDAWStateBase& s) {
  s.exportStatus.clear();
  s.progress = 0.0;
}

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

// Why a render request failed to be taken, or "" when the server answered 200.
QString requestError(const HttpResponse& response, const QString& timeoutText) {
  // An unanswered request is settled first, since only an answered one has a status and body to
  // quote. With status 500 and body "busy" the result is "Server error 500: busy".
  if (!response.answered()) return response.timedOut ? timeoutText : response.networkError;
  if (response.status != 200)
    return "Server error " + QString::number(response.status) + ": " + QString::fromUtf8(response.body);
  return {};
}

// The edit document travels as an in-memory file part, not as a plain form field.
FormPart renderDataPart(const Json& document) {
  FormPart part =
      FormPart::fileFromBytes(QStringLiteral("render_data_file"), QStringLiteral("render_data.json"),
                              QByteArray::fromStdString(document.dump()));
  // Set after the part is built, so it replaces whatever type the factory chose.
  part.contentType = "text/plain; charset=utf-8";
  return part;
}

// The session's markers as cue points of a master covering `range` (the
// whole song when there is none): markers outside it are left out, the rest
// are timed from its start.
std::vector<audio::WavCue> masterCues(const std::vector<TimelineMarker>& markers,
                                      const std::optional<MixRange>& range) {
  std::vector<audio::WavCue> cues;
  for (const TimelineMarker& marker : markers) {
    // Both ends are inclusive. With a range of 10 to 70, markers at 10 and 70 stay and one at 70.5
    // is dropped.
    if (range && (marker.time < range->start || marker.time > range->end)) continue;
    // Cue times count from the start of the exported audio: with a range starting at 10, a marker
    // at 25 becomes a cue at 15. Without a range nothing is subtracted.
    cues.push_back({marker.time - (range ? range->start : 0.0), marker.label});
  }
  return cues;
}

// Every stem uses the same field name, so the part's file name, built from task id and key, is
// what tells the stems apart.
FormPart stemAudioPart(const std::string& taskId, const std::string& key, const std::string& path) {
  return FormPart::fileFromPath(QStringLiteral("audio_stems"), q(renderStemPartName(taskId, key)), q(path));
}

}  // namespace

// Opens a server session from the cached original mix when there is no
// task. Answers why it could not, or nothing.
QCoro::Task<std::optional<QString>> DawApiService::openRenderSession() {
  TessalyDAWStateBase& s = workspace_.base;
  // An existing task is reused, so the mix is uploaded only when the session has none.
  if (s.taskId) co_return std::nullopt;
  const std::string stem = renderSessionStem(s);
  // The stem must also have a cached file, otherwise no session is opened and nothing is uploaded.
  if (stem.empty() || !s.cachedStemPaths.contains(stem))
    co_return QStringLiteral("No valid track state found in cache.");
  workspace_.showSaveConfirmation(QStringLiteral("Establishing server architecture link for Master Mix..."));
  Json instruments = Json::array();
  // The chosen stem is sent both as the target and as the only entry of the instrument list.
  instruments.push_back(stem);
  std::vector<FormPart> parts{FormPart::field("upload_type", "stem"), FormPart::field("stem_target", q(stem)),
                              FormPart::field("instruments_json", q(instruments.dump())),
                              FormPart::field("acoustic_profile", "standard")};
  // The cached copy is streamed; when it could not be written, the bytes in
  // memory go instead.
  const QString cached = q(s.originalMixLocalPath);
  if (!cached.isEmpty() && QFileInfo::exists(cached))
    parts.push_back(FormPart::fileFromPath("file", "master.wav", cached));
  else
    parts.push_back(FormPart::fileFromBytes("file", "master.wav", toQByteArray(s.originalMixBytes)));
  const QString endpoint = QStringLiteral("/analyze-advanced");
  const auto response = co_await post(endpoint, std::move(parts));
  // The callers below check `alive_` before they look at this text, so it only ends the flow and
  // is not shown.
  if (!alive_) co_return QStringLiteral("the workspace closed");
  const QString taskId = answerText(parseAnswer(response.body), "task_id");
  // A 200 answer without a task id counts as a failure too, because every later request needs the
  // id.
  if (response.status != 200 || taskId.isEmpty())
    co_return QStringLiteral("Could not build a backend framework pipeline target session.");
  // Stored only on success. Callers dereference `taskId` right after an empty answer from here,
  // and a failed attempt leaves it unset so the next one tries again.
  s.taskId = taskId.toStdString();
  co_return std::nullopt;
}

// Asks for the job's status until it completes, fails, disappears or the attempts run out. Network
// errors and unreadable answers are logged and use up an attempt without ending the job.
QCoro::Task<Result<Json>> DawApiService::pollRenderJob(QString jobId) {
  // Attempts times the poll interval gives the waiting budget, with request time on top: 100
  // attempts at 3000 ms would wait 300 seconds.
  const int attempts = workspace_.timing().renderPollAttempts;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    const auto response = co_await getTaskStatus(jobId);
    if (!alive_) co_return Error{"the workspace closed"};
    QString blink;
    if (!response.answered()) {
      blink = response.networkError;
    } else if (response.status == 404) {
      // A 404 is final, as the server no longer knows the job. Other statuses besides 200 fall
      // through to the wait and are asked again.
      co_return Error{"Task expired or crashed on server"};
    } else if (response.status == 200) {
      const Json answer = parseAnswer(response.body);
      if (!answer.is_object()) {
        blink = QStringLiteral("the status answer is not JSON");
      } else {
        TessalyDAWStateBase& s = workspace_.base;
        workspace_.update([&] {
          // The server reports percent and the state holds a fraction, so 45 becomes 0.45. An
          // answer without a number counts as 0.
          s.progress = numberOr(answer, "progress", 0.0) / 100.0;
          // The server's message is written only while a render or export is running, so a poll
          // outside those leaves the status line alone.
          if (s.isRendering || s.isExporting)
            s.exportStatus = answerText(answer, "message", QStringLiteral("Processing...")).toStdString();
        });
        const QString status = answerText(answer, "status");
        // A completed job without a result yields a null value, which the callers turn into an
        // error with their `is_object()` check.
        if (status == "complete") co_return answer.contains("result") ? answer["result"] : Json();
        if (status == "error") co_return Error{answerText(answer, "message").toStdString()};
      }
    }
    if (!blink.isEmpty()) {
      // Only transient trouble gets here; finished and failed jobs have already returned.
      qCInfo(lcFlows).noquote() << "Polling network blink:" << blink;
      workspace_.logToSupabase("Polling network blink: " + blink, QStringLiteral("INFO"));
    }
    const auto interval = std::chrono::milliseconds(workspace_.timing().pollIntervalMs);
    // The wait follows each inconclusive attempt, the last one included, and suspends the
    // coroutine without blocking the thread.
    co_await QCoro::sleepFor(interval);
    if (!alive_) co_return Error{"the workspace closed"};
  }
  co_return Error{"Polling timed out after 5 minutes."};
}

QCoro::Task<HttpResponse> DawApiService::downloadMix(QString fileId, QString format, int timeoutMs) {
  // Both values are percent-encoded so that they stay within their place in the URL: an id "a/b"
  // becomes "a%2Fb" and remains one path segment.
  const QUrl url(q(workspace_.base.apiBaseUrl) + "/api/download-mix/" + QUrl::toPercentEncoding(fileId) +
                 "?format=" + QUrl::toPercentEncoding(format));
  const QByteArray verb = "GET";
  const QNetworkRequest request(url);
  const auto timeout = std::chrono::milliseconds(timeoutMs);
  // The response is handed back unjudged. Callers check `alive_` and the status themselves.
  auto response = co_await sendHttpRequest(network_, verb, request, QByteArray(), timeout);
  co_return response;
}

// --- stem render

QCoro::Task<> DawApiService::renderStemEdits(QString stemKey) {
  TessalyDAWStateBase& s = workspace_.base;
  // Without a loaded mix or a stem key the call ends silently, before the busy flag is raised.
  if (!s.originalMixBytes || stemKey.isEmpty()) co_return;
  workspace_.logToSupabase("renderStemEdits UI: starting the render of " + stemKey);
  // Held in this outer frame so that it covers every early return of `runStemRender`.
  const BusyFlag rendering(workspace_, &TessalyDAWStateBase::isRendering,
                           startExportStatus("Queueing edits via Server..."), clearExportStatus);
  const QString error = co_await runStemRender(stemKey);
  if (!alive_) co_return;
  // An empty text is not proof of success: a refusal by the server also ends this way, after
  // showing its own message.
  if (!error.isEmpty()) {
    workspace_.logToSupabase("renderStemEdits UI: failed: " + error, QStringLiteral("ERROR"));
    workspace_.showSaveConfirmation("Render failed: " + error);
    workspace_.logToSupabase("Stem render failed: " + error, QStringLiteral("ERROR"));
  }
}

// The render from the session opening to the new clean state. Answers the
// error of a failed step; "" when it ended otherwise (also when the server
// refused the render, which it reports itself).
QCoro::Task<QString> DawApiService::runStemRender(QString stemKey) {
  TessalyDAWStateBase& s = workspace_.base;
  const std::string stem = stemKey.toStdString();
  // The session comes first because the task id goes into the form, the audio part's name and the
  // rendered file's name.
  const auto sessionError = co_await openRenderSession();
  if (!alive_) co_return {};
  if (sessionError) co_return *sessionError;

  // A copy, so that all later steps use the same id even if the session's task changes during a
  // wait.
  const std::string taskId = *s.taskId;
  std::vector<FormPart> parts{
      FormPart::field("task_id", q(taskId)), FormPart::field("is_test_mode", s.testMode ? "true" : "false"),
      FormPart::field("export_format", "opus"), renderDataPart(stemRenderDocument(s, stem))};
  // Only this stem's audio is sent. A stem without a cached file is not an error here; the request
  // goes out with the edits alone.
  if (const std::string* path = s.cachedStemPaths.find(stem))
    parts.push_back(stemAudioPart(taskId, stem, *path));
  workspace_.logToSupabase("renderStemEdits UI: sending " + QString::number(parts.size()) +
                           " parts for task " + q(taskId));
  HttpTimeouts timeouts;
  timeouts.answerStart = std::chrono::milliseconds(workspace_.timing().renderAnswerTimeoutMs);
  const auto response = co_await post(kRenderEndpoint, std::move(parts), timeouts);
  if (!alive_) co_return {};
  if (const QString error =
          requestError(response, QStringLiteral("Upload timed out. Connection is too slow."));
      !error.isEmpty())
    co_return error;
  const Json answer = parseAnswer(response.body);
  // A 200 can still carry a refusal. It is shown here and answered with an empty text, so the
  // caller does not report it a second time.
  if (answerText(answer, "status") != "success") {
    const QString message = answerText(answer, "message", QStringLiteral("unknown error"));
    workspace_.logToSupabase("renderStemEdits UI: the server refused the render: " + message);
    workspace_.showSaveConfirmation("Render failed: " + message);
    co_return {};
  }

  const QString jobId = answerText(answer, "job_id");
  workspace_.logToSupabase("renderStemEdits UI: polling render job " + jobId);
  const auto result = co_await pollRenderJob(jobId);
  if (!alive_) co_return {};
  if (!result.ok()) co_return q(result.error());
  if (!result->is_object()) co_return QStringLiteral("Render polling failed.");

  workspace_.update([&] { s.exportStatus = "Downloading preview audio..."; });
  // File id and format come from the job's result, not from the request, so the download asks for
  // what the server says it made.
  const QString fileId = answerText(*result, "file_id");
  const QString format = answerText(*result, "format");
  const auto download = co_await downloadMix(fileId, format, workspace_.timing().previewDownloadTimeoutMs);
  if (!alive_) co_return {};
  if (download.status != 200) co_return QStringLiteral("Failed to download preview audio.");
  workspace_.logToSupabase("renderStemEdits UI: downloaded " + QString::number(download.body.size()) +
                           " bytes");

  // The rendered audio is kept in memory and on disk as the stem's rendered
  // version, which every later load prefers.
  const std::string renderedKey = renderedStemKey(stem);
  // Both values become part of a file name, so they are checked before the path is built.
  if (!isSafeFileNamePart(q(taskId)) || !isSafeFileNamePart(stemKey))
    co_return QStringLiteral("Refusing a task id or stem key that is not a plain name.");
  QDir().mkpath(workspace_.documentsFolder());
  const QString path = QDir(workspace_.documentsFolder()).filePath(q(renderedStemFileName(taskId, stem)));
  // The file is written before the maps change, so a failed write leaves no entry pointing at a
  // missing file.
  if (const Status written = writeFileAtomically(path, download.body); !written)
    co_return QString::fromStdString(written.error());
  // Stored under the rendered key, while the upload above looks up the plain stem key.
  s.stemAudioBytes.set(renderedKey, toSharedBytes(download.body));
  s.cachedStemPaths.set(renderedKey, path.toStdString());

  const QString sourceName = "stem_" + stemKey + "_edited";
  const QByteArray rendered = download.body;
  // The new voice gets its own source name: "vocals" becomes "stem_vocals_edited". If the
  // replacement fails, the rendered audio stays recorded but the stem keeps its dirty mark.
  const auto replaced = co_await workspace_.audio().replaceStemVoice(stemKey, sourceName, rendered);
  if (!alive_) co_return {};
  if (!replaced.ok()) co_return q(replaced.error());
  workspace_.logToSupabase("renderStemEdits UI: the rendered voice replaced " + stemKey);

  if (!s.activeSources.contains(stem)) workspace_.update([&] { s.activeSources.insert(stem); });
  // Reached only after the new voice is in place, so any earlier failure leaves the stem marked as
  // edited.
  workspace_.update([&] {
    s.dirtyStems.erase(stem);
    setCleanBaseline(s, stem);
  });
  workspace_.showSaveConfirmation(QStringLiteral("Stem updated — tap Play to hear edits."),
                                  /*isPreview=*/true);
  co_return {};
}

// --- master export

QCoro::Task<> DawApiService::_showExportDialog() {
  const auto range = trimmedMixRange(workspace_.base);
  const QString rangeLine = range ? q(mixRangeLine(*range)) : QString();
  const auto format = co_await dialogs_.showExportFormatDialog(rangeLine);
  // No format means the dialog was dismissed, which ends the flow without a message.
  if (!alive_ || !format) co_return;
  const QString chosen = *format;
  co_await exportFinalMaster(chosen);
}

QCoro::Task<> DawApiService::exportFinalMaster(QString format) {
  TessalyDAWStateBase& s = workspace_.base;
  if (!s.originalMixBytes) co_return;
  // Spans the whole export, including the save dialog, because it lives until this coroutine ends.
  const BusyFlag exporting(workspace_, &TessalyDAWStateBase::isExporting,
                           startExportStatus(("Queuing " + format + " Master...").toStdString()),
                           clearExportStatus);
  const QString error = co_await runMasterExport(format);
  if (!alive_) co_return;
  if (!error.isEmpty()) {
    workspace_.showSaveConfirmation("Export failed: " + error);
    workspace_.logToSupabase("Master export failed: " + error, QStringLiteral("ERROR"));
  }
}

// The export from the render data to the saved file. Answers the error of a
// failed step; "" when it ended otherwise.
QCoro::Task<QString> DawApiService::runMasterExport(QString format) {
  TessalyDAWStateBase& s = workspace_.base;
  // Document and range are taken together before the first wait, so trim changes made during the
  // upload do not set them apart.
  const Json document = masterRenderDocument(s);
  const auto range = trimmedMixRange(s);
  // Written as a negated "greater than" so that equal ends, such as 30 and 30, and NaN values are
  // refused too. It runs before the session opens, so a bad range costs no upload.
  if (range && !(range->end > range->start))
    co_return QStringLiteral("the mix start (Trim Left) is not before the mix end (Trim Right).");
  const auto sessionError = co_await openRenderSession();
  if (!alive_) co_return {};
  if (sessionError) co_return *sessionError;

  const std::string taskId = *s.taskId;
  std::vector<FormPart> parts{FormPart::field("task_id", q(taskId)), FormPart::field("export_format", format),
                              FormPart::field("is_test_mode", s.testMode ? "true" : "false"),
                              renderDataPart(document)};
  // Unlike the stem render, this sends every cached file, including rendered versions stored under
  // their own keys.
  for (const auto& [key, path] : s.cachedStemPaths) parts.push_back(stemAudioPart(taskId, key, path));
  HttpTimeouts timeouts;
  timeouts.answerStart = std::chrono::milliseconds(workspace_.timing().renderAnswerTimeoutMs);
  const auto response = co_await post(kRenderEndpoint, std::move(parts), timeouts);
  if (!alive_) co_return {};
  // There is no separate timeout wording here; a timeout shows the network error's own text.
  if (const QString error = requestError(response, response.networkError); !error.isEmpty()) co_return error;
  const Json answer = parseAnswer(response.body);
  if (answerText(answer, "status") != "success") {
    workspace_.showSaveConfirmation("Export failed: " +
                                    answerText(answer, "message", QStringLiteral("Unknown error")));
    co_return {};
  }

  const QString jobId = answerText(answer, "job_id");
  const auto result = co_await pollRenderJob(jobId);
  if (!alive_) co_return {};
  if (!result.ok()) co_return q(result.error());
  if (!result->is_object()) co_return QStringLiteral("Master render polling failed.");
  workspace_.update([&] { s.exportStatus = "Downloading final master..."; });
  const QString fileId = answerText(*result, "file_id");
  // Used for the download only. The saved file's extension and MIME type follow the format the
  // user asked for.
  const QString resultFormat = answerText(*result, "format");
  const auto download =
      co_await downloadMix(fileId, resultFormat, workspace_.timing().masterDownloadTimeoutMs);
  if (!alive_) co_return {};
  if (download.status != 200) co_return QStringLiteral("Failed to download final master audio.");

  const MasterExportFormat saved = masterExportFormat(format.toStdString());
  const QString name = q(masterExportName(s.originalFileName));
  const QString extension = q(saved.extension);
  const QString mimeType = q(saved.mimeType);
  QByteArray bytes = download.body;
  if (saved.extension == "wav") {
    // The session's markers travel inside the WAV as named cue points.
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    // The span only views `bytes`, which must stay unchanged until the call returns; the marked
    // copy replaces it afterwards. On failure the export goes on with the unmarked audio.
    const auto marked = audio::writeWavCues(std::span(data, static_cast<std::size_t>(bytes.size())),
                                            masterCues(s.markers, range));
    if (marked)
      bytes =
          QByteArray(reinterpret_cast<const char*>(marked->data()), static_cast<qsizetype>(marked->size()));
    else
      workspace_.logToSupabase("The master's markers could not be written: " + q(marked.error()),
                               QStringLiteral("ERROR"));
  }
  const auto outcome = co_await dialogs_.saveBytes(name, extension, mimeType, bytes);
  if (!alive_) co_return {};
  // Three outcomes are told apart: an error goes to the caller, a non-empty path means saved, and
  // neither means the user cancelled.
  if (!outcome.error.isEmpty()) co_return outcome.error;
  if (outcome.path && !outcome.path->isEmpty())
    workspace_.showSaveConfirmation("Master mix saved as " + format.toUpper() + ".");
  else
    workspace_.showSaveConfirmation(QStringLiteral("Export cancelled."));
  co_return {};
}

}  // namespace tessaly
