// Loading a new file for analysis and importing one more stem.

#include <QDir>
#include <QFile>

#include "app/api/DawApiService.h"
#include "app/api/ServerAnswer.h"
#include "app/io/AtomicFileQt.h"
#include "app/workspace/BusyFlag.h"
#include "app/workspace/DawAudioController.h"
#include "app/workspace/Dialogs.h"
#include "app/workspace/SharedBytesQt.h"
#include "app/workspace/TessalyDAWState.h"
#include "core/analysis/StemAnalysisResult.h"
#include "core/persistence/Autosave.h"
#include "core/workspace/WorkspaceOperations.h"

namespace tessaly {
namespace {

// Gives a compact JSON array as text: the keys vocals and guitar become ["vocals","guitar"], and
// no keys become [].
QString jsonList(const std::vector<std::string>& keys) {
  Json list = Json::array();
  for (const std::string& k : keys) list.push_back(k);
  return QString::fromStdString(list.dump());
}

// The bytes of a picked file: as delivered, else read from its path.
std::optional<QByteArray> bytesOf(const PickedFile& file) {
  // An empty byte array counts as not delivered. The result is nullopt when there is no path
  // either or the file cannot be opened.
  if (!file.bytes.isEmpty()) return file.bytes;
  if (file.path.isEmpty()) return std::nullopt;
  QFile source(file.path);
  if (!source.open(QIODevice::ReadOnly)) return std::nullopt;
  return source.readAll();
}

QString extensionOf(const QString& fileName) {
  // Takes the text after the last dot: "take.2.flac" gives "flac". A name without a dot is treated
  // as "wav".
  const int dot = fileName.lastIndexOf('.');
  return dot < 0 ? QStringLiteral("wav") : fileName.mid(dot + 1);
}

// A fresh session for a new file; the track list stays (tracks are only
// added for stem keys that have none).
void resetForNewUpload(TessalyDAWState& workspace, const QByteArray& bytes, const PickedFile& file) {
  TessalyDAWStateBase& s = workspace.base;
  audio::AudioEngine& engine = workspace.engine();
  s.isProcessing = true;
  s.aiDetectionResult.reset();
  s.isAiScanRunning = false;
  s.progress = 0.0;
  s.originalMixBytes = toSharedBytes(bytes);
  s.originalFileName = file.name.toStdString();
  s.originalFilePath = file.path.toStdString();
  s.hasSession = true;
  s.xrayVisible = false;
  s.dirtyStems.clear();
  s.cachedStemPaths.clear();
  s.stemAudioBytes.clear();
  // Voices are stopped before their sources are freed below, and both maps are then emptied so
  // that no handle to a freed source stays behind.
  for (const auto& [stem, voice] : s.stemHandles)
    if (engine.isValidVoiceHandle(voice)) engine.stop(voice);
  s.stemHandles.clear();
  for (const auto& [stem, source] : workspace.stemSources) engine.freeSource(source);
  workspace.stemSources.clear();
  s.activeSources.clear();
  s.allStemsNotes.clear();
  s.generatedStems.clear();
  s.targetStems.clear();
  s.allStemsContinuousXray.clear();
  // With the earlier ids gone, the session belongs to no job until the server has answered the new
  // upload.
  s.taskId.reset();
  s.jobId.reset();
}

}  // namespace

// Loads the file into the engine as a paused voice. A failure here only goes to the log, so the
// upload continues without a preview.
void DawApiService::loadOriginalMixPreview(const QByteArray& bytes, const QString& fileName) {
  TessalyDAWStateBase& s = workspace_.base;
  audio::AudioEngine& engine = workspace_.engine();
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
  // The engine gets a fixed name that keeps the file's extension, so "song.flac" is loaded as
  // "master.flac".
  const auto source = engine.loadMemory(("master." + extensionOf(fileName)).toStdString(),
                                        std::span(data, static_cast<std::size_t>(bytes.size())));
  std::string error;
  if (source.ok()) {
    // The old source is freed only after the new one has loaded, so a file that fails to load
    // leaves the old one in place.
    if (workspace_.originalMixSource) engine.freeSource(*workspace_.originalMixSource);
    workspace_.originalMixSource = *source;
    // Starting paused lets volume and pan be set before anything is heard. A muted channel plays
    // at volume 0 while its stored volume stays as it is.
    const auto voice = engine.play(*source, /*paused=*/true);
    if (voice.ok()) {
      s.originalMixHandle = *voice;
      const ChannelState& original = s.getChannelState("original");
      engine.setVolume(*voice, original.isMuted ? 0.f : static_cast<float>(original.volume));
      engine.setPan(*voice, static_cast<float>(original.pan));
    } else {
      error = voice.error();
    }
  } else {
    error = source.error();
  }
  if (!error.empty())
    workspace_.logToSupabase("Audio preview setup failed (non-fatal): " + QString::fromStdString(error));
}

// Takes a new file from choice to running job: ask, cache, reset the session, upload, then poll.
// Cancelling a dialog or failing to open the file returns before the session is changed. A dropped
// file skips only the file picker, not the questions after it.
QCoro::Task<> DawApiService::loadFileAndAnalyze(std::optional<PickedFile> dropped) {
  TessalyDAWStateBase& s = workspace_.base;
  std::optional<PickedFile> picked = std::move(dropped);
  if (!picked) picked = co_await dialogs_.openAudioFile();
  if (!alive_ || !picked) co_return;
  const auto kind = co_await dialogs_.showUploadTypeDialog();
  if (!alive_ || !kind) co_return;
  const bool isMix = kind->type == "mix";
  QString profile = QStringLiteral("standard");
  InstrumentsAnswer instruments;
  if (isMix) {
    const auto chosenProfile = co_await dialogs_.showAcousticProfileDialog();
    if (!alive_ || !chosenProfile) co_return;
    profile = *chosenProfile;
    // Only a mix with the standard profile is asked about instruments; in the other cases the
    // default `InstrumentsAnswer` goes into `instrumentList`.
    if (profile == "standard") {
      const auto chosen = co_await dialogs_.showOptimizeMixDialog();
      if (!alive_ || !chosen) co_return;
      instruments = *chosen;
    }
  }
  const std::string stemKey = kind->stem.toStdString();
  const auto keys = instrumentList(kind->type.toStdString(), profile.toStdString(), instruments.vocals,
                                   instruments.guitar, stemKey);
  const auto bytes = bytesOf(*picked);
  if (!bytes) co_return;

  // The cached original mix, replaced whole or not at all.
  const QString cachePath = QDir(workspace_.documentsFolder()).filePath(kCachedOriginalMixFileName);
  QDir().mkpath(workspace_.documentsFolder());
  // A failed cache write is logged and the upload goes on.
  if (const Status cached = writeFileAtomically(cachePath, *bytes))
    s.originalMixLocalPath = cachePath.toStdString();
  else
    workspace_.logToSupabase("Could not cache the original mix: " + QString::fromStdString(cached.error()),
                             QStringLiteral("ERROR"));

  // The reset has to come first, because it clears the stem maps and active sources that the two
  // branches then fill.
  workspace_.update([&] {
    resetForNewUpload(workspace_, *bytes, *picked);
    if (isMix) {
      s.isOriginalMixAvailable = true;
      s.activeSources.insert("original");
      s.statusMessage = "Analyzing and extracting all stems... Please keep app open.";
    } else {
      s.isOriginalMixAvailable = false;
      addImportedStem(s, stemKey, false, workspace_);
      s.activeStem = stemKey;
      s.activeSources.insert(stemKey);
      // For a single stem the uploaded file is itself the stem's audio, so both places hold the
      // same bytes.
      s.stemAudioBytes.set(stemKey, s.originalMixBytes);
      QString upper = kind->stem.toUpper();
      s.statusMessage = ("Uploading " + upper + " stem... Please keep app open.").toStdString();
    }
  });
  audio::AudioEngine& engine = workspace_.engine();
  // The old preview is stopped before `loadOriginalMixPreview` frees the source it plays from. A
  // handle may be unset or no longer valid, hence both checks.
  for (auto handle : {s.synthHandle, s.originalMixHandle})
    if (handle && engine.isValidVoiceHandle(*handle)) engine.stop(*handle);
  loadOriginalMixPreview(*bytes, picked->name);

  std::vector<FormPart> parts{FormPart::field("instruments_json", jsonList(keys)),
                              FormPart::field("upload_type", isMix ? "mix" : "stem"),
                              FormPart::field("stem_target", isMix ? QStringLiteral("none") : kind->stem),
                              FormPart::field("acoustic_profile", profile),
                              FormPart::field("is_test_mode", s.testMode ? "true" : "false")};
  // A file known only by its path is sent by path; one that was delivered as bytes, with or
  // without a path, is sent from memory.
  parts.push_back(picked->path.isEmpty() || !picked->bytes.isEmpty()
                      ? FormPart::fileFromBytes("file", picked->name, *bytes)
                      : FormPart::fileFromPath("file", picked->name, picked->path));
  if (const QString token = workspace_.accessToken(); !token.isEmpty())
    parts.push_back(FormPart::field("access_token", token));

  // Raised for the request and released before the answer is judged, so success and failure both
  // leave it down.
  BusyFlag uploading(workspace_, &TessalyDAWStateBase::isUploading);
  HttpTimeouts timeouts;
  timeouts.answerStart = std::chrono::milliseconds(workspace_.timing().uploadAnswerTimeoutMs);
  const QString path = QStringLiteral("/analyze-advanced");
  const auto response = co_await post(path, std::move(parts), timeouts);
  if (!alive_) co_return;
  uploading.release();

  QString error;
  if (!response.answered())
    error = response.timedOut
                ? QStringLiteral("File upload timed out (4 min max). The server took too long to respond.")
                : response.networkError;
  else if (response.status != 200)
    error = QStringLiteral("Server rejected file upload");
  const Json answer = parseAnswer(response.body);
  const QString taskId = answerText(answer, "task_id");
  const QString jobId = answerText(answer, "job_id");
  // The first failure found is the one reported: missing ids count only when the request was
  // answered with status 200.
  if (error.isEmpty() && (taskId.isEmpty() || jobId.isEmpty()))
    error = QStringLiteral("The server's answer has no task or job id.");
  if (!error.isEmpty()) {
    workspace_.logToSupabase("Initialization Failed: " + error);
    workspace_.update([&] {
      s.isProcessing = false;
      s.statusMessage = "Failed to start.";
    });
    workspace_.showSaveConfirmation("Initialization Failed: " + error);
    co_return;
  }
  workspace_.update([&] {
    s.taskId = taskId.toStdString();
    s.jobId = jobId.toStdString();
  });
  const QString target = isMix ? QStringLiteral("mix") : kind->stem;
  const QString jobType = QStringLiteral("INITIAL_STEM_ANALYSIS");
  // The job is registered before polling starts, under the target "mix" or the stem's name.
  co_await registerActiveJob(jobId, taskId, jobType, target);
  if (!alive_) co_return;
  pollForStemData(jobId, target);
}

// Adds one stem to the session without `resetForNewUpload`, so the stems already there stay. The
// file is read before the track dialog, so one that cannot be opened ends the import without a
// further question.
QCoro::Task<> DawApiService::importIndividualStem() {
  TessalyDAWStateBase& s = workspace_.base;
  const auto picked = co_await dialogs_.openAudioFile();
  if (!alive_ || !picked) co_return;
  const auto bytes = bytesOf(*picked);
  if (!bytes) co_return;
  const auto chosen = co_await dialogs_.showImportedTrackDialog();
  if (!alive_ || !chosen) co_return;
  const std::string type = chosen->trimmed().toLower().toStdString();

  std::string newKey;
  workspace_.update([&] {
    s.originalMixBytes = toSharedBytes(*bytes);
    s.originalFileName = picked->name.toStdString();
    s.isProcessing = true;
    s.hasSession = true;
    // The key returned by `addImportedStem`, not the chosen type, identifies the stem from here
    // on: in the audio map, the form fields and the polling.
    newKey = addImportedStem(s, type, false, workspace_);
    s.stemAudioBytes.set(newKey, s.originalMixBytes);
    s.statusMessage = "Importing " + newKey + " and generating tracking matrices...";
  });
  const QString key = QString::fromStdString(newKey);
  // The request names this one stem only: for the key "bass", `stem_target` is bass and
  // `instruments_json` is ["bass"].
  Json list = Json::array({newKey});
  std::vector<FormPart> parts{FormPart::field("upload_type", "stem"), FormPart::field("stem_target", key),
                              FormPart::field("instruments_json", QString::fromStdString(list.dump())),
                              FormPart::fileFromBytes("file", picked->name, *bytes)};
  BusyFlag uploading(workspace_, &TessalyDAWStateBase::isUploading);
  const QString path = QStringLiteral("/analyze-advanced");
  const auto response = co_await post(path, std::move(parts));
  if (!alive_) co_return;
  uploading.release();
  // The status is not looked at: an answer without ids is the failure.
  const Json answer = parseAnswer(response.body);
  const QString taskId = answerText(answer, "task_id");
  const QString jobId = answerText(answer, "job_id");
  // An unanswered request reports the network error, while an answer lacking either id reports
  // that instead. Both end the processing state, and no polling starts.
  if (!response.answered() || taskId.isEmpty() || jobId.isEmpty()) {
    const QString error = response.answered() ? QStringLiteral("The server's answer has no task or job id.")
                                              : response.networkError;
    workspace_.update([&] { s.isProcessing = false; });
    workspace_.showSaveConfirmation("Import matrix generation crashed: " + error);
    co_return;
  }
  workspace_.update([&] {
    s.taskId = taskId.toStdString();
    s.jobId = jobId.toStdString();
  });
  pollForStemData(jobId, key);
}

}  // namespace tessaly
