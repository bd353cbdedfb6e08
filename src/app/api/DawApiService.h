#pragma once
// The workspace's conversation with the analysis server and its persistence:
// uploads and imports, the job polls, on-demand stems, X-Ray, rhythm, the autosave
// and session recovery. Holds no session data: it reads and writes the
// workspace's fields. Every flow is a coroutine on the UI thread that checks,
// after each wait, that the workspace still exists, and releases its busy
// flags on every path.

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/net/HttpClient.h"
#include "app/workspace/Dialogs.h"
#include "core/json/Json.h"
#include "core/util/Result.h"

namespace tessaly {

class Dialogs;
class TessalyDAWState;
struct StemAnalysisResult;

// The preference keys of the running job.
inline constexpr const char* kPendingBackendJobKey = "pending_backend_job";
inline constexpr const char* kActiveJobIdKey = "active_job_id";
inline constexpr const char* kActiveTargetStemKey = "active_target_stem";

class DawApiService : public QObject {
  Q_OBJECT
 public:
  DawApiService(TessalyDAWState& workspace, Dialogs& dialogs, QObject* parent = nullptr);
  ~DawApiService() override;

  // --- jobs and polling
  // Polls a stem-analysis job every interval until it completes ("mix" or a
  // stem key as target). Replaces any running poll. Returns at once.
  void pollForStemData(QString pollJobId, QString target);
  QCoro::Task<> registerActiveJob(QString newJobId, QString newTaskId, QString jobType, QString target);
  QCoro::Task<> clearActiveJob();
  // Fails (as an error value, nothing else changes) when nobody is signed in
  // or the server has said it cannot make the stem.
  QCoro::Task<Result<bool>> generateStemOnDemand(QString stemKey);
  // Asks the server which stems it can make (GET /capabilities) and keeps
  // the answer in `producibleStems`; when it cannot be asked, nothing
  // changes (every stem stays on offer). Called once as the workspace starts.
  QCoro::Task<> fetchServerCapabilities();

  // --- uploads
  // `dropped`: a file dropped on the window, taken instead of asking for one.
  QCoro::Task<> loadFileAndAnalyze(std::optional<PickedFile> dropped = std::nullopt);
  QCoro::Task<> importIndividualStem();

  // --- X-Ray
  QCoro::Task<> toggleXrayMode();
  QCoro::Task<> forceReprocessXray();
  void pollForXrayReprocess(QString pollJobId, QString stemKey);
  QCoro::Task<bool> _ensureXrayGenerated(QString stemKey);
  // GET /get-task-status for a job: its answer as it came.
  QCoro::Task<HttpResponse> getTaskStatus(QString jobId);

  // --- rendering and export
  // Has the server render the stem's edited notes and makes the result the
  // stem's voice and its new clean state. Shows every outcome in the message
  // bar; `isRendering` is true for the whole flow.
  QCoro::Task<> renderStemEdits(QString stemKey);
  // Has the server mix every stem into one file of `format` ("wav", "flac",
  // "mp3") and offers it for saving; `isExporting` is true for the whole flow.
  QCoro::Task<> exportFinalMaster(QString format);
  // "Export Format", then the master export in the chosen format.
  QCoro::Task<> _showExportDialog();
  // Polls a render job until it ends: its "result" (null when the server sent
  // none), or why the poll gave up.
  QCoro::Task<Result<Json>> pollRenderJob(QString jobId);

  // --- rhythm
  // Sends the drums (the original mix when there is no drum stem), the bass
  // and the active stem to the server and makes its bar lines and tempo map
  // the session's, in one change step. `isProcessing` holds for the whole
  // flow; every outcome is shown in the message bar, and a failure keeps
  // the previous grid.
  QCoro::Task<> runRhythmAnalysis();

  // --- piano
  // Sends the original mix to the server's piano estimate and keeps the
  // answered piano audio in the session (bytes, generated stems, meter and
  // mixer entries); holds `isProcessing` for the whole flow (PianoFlows.cpp).
  QCoro::Task<> _runNuclearPianoExtraction();

  // --- AI-vocal inspection (AiVocalFlows.cpp)
  // Sends the active stem's audio (the kit pieces, in order, for "drums") to
  // the server's inspection and keeps its result in `aiDetectionResult`.
  // Answers the decoded answer for the forensics dialog, or nothing when no
  // audio was held or the scan failed (the message bar says why and the
  // previous result stays). `isAiScanRunning` and `isProcessing` hold for
  // the whole flow and are released before it answers.
  QCoro::Task<std::optional<Json>> _runAiVocalInspection();
  // The "files" parts a scan sends for the active stem; none when no audio is held.
  std::vector<FormPart> aiInspectionParts() const;

  // Report exports (each offers the server's file for saving; busy flags
  // released on every path). The marked stem carries a marker per note
  // likely pitch-corrected (and, for the active stem, per AI-vocal event).
  QCoro::Task<> exportMarkedStem(QString stemKey);
  // The visible range (seconds) is sent whether or not the whole song is asked for.
  QCoro::Task<> downloadTonegraph(bool fullSong, QString stemKey, double visibleEnd, double visibleStart);
  // One PDF per stem with X-Ray data, in order; a server error stops the run.
  QCoro::Task<> downloadDossier();
  // The Markdown summary of one stem, or nothing (a message says why).
  QCoro::Task<std::optional<QString>> fetchDossierSummary(QString stemKey);

  // --- persistence
  QCoro::Task<> _performAutoSave();
  QCoro::Task<> restoreAutoSaveOnStartup();
  QCoro::Task<> wipePersistentCache();
  // Writes a pending autosave now (before the workspace closes); nothing
  // when the session has no task or nothing changed since the last one.
  QCoro::Task<> flushAutoSave();
  // Drops a pending autosave and deletes the autosave file.
  void discardAutoSave();

  QString autosavePath() const;

 private:
  // One running poll: its job, its target and its failure count. Ticks hold
  // it by shared pointer, so a tick still waiting when the poll is replaced
  // ends cleanly.
  struct Poll {
    QString jobId;
    QString target;
    int failures = 0;
    bool asking = false;  // a status request of this poll is out
  };
  // The status of the poll's job, or nullopt when this tick must do nothing:
  // a request of the poll is still out (ticks never overlap, so an answer is
  // acted on once), or the poll ended or was replaced while this one was out.
  QCoro::Task<std::optional<HttpResponse>> askPollStatus(std::shared_ptr<Poll> poll);
  QCoro::Task<> stemDataTick(std::shared_ptr<Poll> poll);
  QCoro::Task<> xrayTick(std::shared_ptr<Poll> poll);
  void stopPoll();
  std::shared_ptr<Poll> startPoll(QString jobId, QString target);
  QCoro::Task<> takeCompletedStemJob(const StemAnalysisResult& result, QString target);
  void failStemPoll(std::shared_ptr<Poll> poll, const QString& error);
  void finishXrayPoll(const QString& message, bool clearTask);

  QCoro::Task<std::optional<QString>> openRenderSession();
  QCoro::Task<QString> runStemRender(QString stemKey);
  QCoro::Task<QString> runMasterExport(QString format);
  QCoro::Task<Result<QString>> sendRenderRequest(std::vector<FormPart> parts, QString failurePrefix);
  QCoro::Task<HttpResponse> downloadMix(QString fileId, QString format, int timeoutMs);
  QCoro::Task<HttpResponse> post(QString path, std::vector<FormPart> parts, HttpTimeouts timeouts = {});
  // Offers a report file for saving and says "Save cancelled." or
  // `savedText`; answers the failure text (empty when nothing failed), or
  // nothing when the workspace went away meanwhile.
  QCoro::Task<std::optional<QString>> offerReport(QString name, QString extension, QString mimeType,
                                                  QByteArray bytes, QString savedText);
  QCoro::Task<Result<QString>> openXraySession(QString stemKey);
  QCoro::Task<std::optional<QString>> startXrayJob(QString stem, QString establishing,
                                                   bool snapshotWhenAccepted);
  QCoro::Task<Result<QString>> requestXray(QString stemKey);
  void loadOriginalMixPreview(const QByteArray& bytes, const QString& fileName);

  TessalyDAWState& workspace_;
  Dialogs& dialogs_;
  QPointer<TessalyDAWState> alive_;
  QNetworkAccessManager network_;
  std::shared_ptr<Poll> poll_;
};

}  // namespace tessaly
