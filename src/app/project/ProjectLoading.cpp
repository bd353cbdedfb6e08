// Loading a project archive into the workspace.

#include <QFileInfo>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cctype>

#include <qcoro/qcorofuture.h>

#include "app/project/ProjectService.h"
#include "app/workspace/DawAudioController.h"
#include "app/workspace/Dialogs.h"
#include "app/workspace/TessalyDAWState.h"
#include "core/analysis/StemAnalysisResult.h"
#include "core/persistence/Autosave.h"
#include "core/persistence/ProjectDocument.h"
#include "core/persistence/ProjectNames.h"
#include "core/render/RenderRequest.h"
#include "core/workspace/WorkspaceOperations.h"

namespace tessaly {

namespace {

// Only "vocals" keeps title case; other keys are uppercased byte by byte, so "bass" becomes
// "BASS". Taking each byte as unsigned char keeps std::toupper defined for values above 127.
std::string trackLabel(const std::string& key) {
  if (key == "vocals") return "Vocals";
  std::string label = key;
  std::transform(label.begin(), label.end(), label.begin(), [](unsigned char c) { return std::toupper(c); });
  return label;
}

// The first note decides for the whole list: an empty list, or a first note without "contour",
// answers false whatever the later notes hold.
bool firstNoteHasContour(const NoteList& notes) {
  return !notes.empty() && notes[0].json().is_object() && notes[0].json().contains("contour");
}

// The QByteArray constructor copies the bytes, so the result stays valid after the shared buffer
// is released.
QByteArray toByteArray(const Bytes& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

// Runs before the archive is read and keeps nothing to go back to: a load that fails afterwards
// leaves an empty session, not the previous project. With projectFilePath empty as well, the next
// plain save asks for a destination.
void ProjectService::emptySessionForLoad() {
  DawAudioController& audio = workspace_.audio();
  TessalyDAWStateBase& s = workspace_.base;
  audio.pauseAllPlayers();
  workspace_.update([&] {
    s.hasSession = true;
    s.aiDetectionResult.reset();
    s.isAiScanRunning = false;
    s.dirtyStems.clear();
    s.cachedStemPaths.clear();
    s.stemAudioBytes.clear();
    // Stops every voice (stems, original mix, synth) and frees its source.
    audio.freeAllSources();
    s.activeSources.clear();
    s.allStemsNotes.clear();
    s.cleanNotesBaseline.clear();
    s.generatedStems.clear();
    // The scope guard in loadTessalyProject looks at this flag to tell whether a load ended
    // without clearing its busy state.
    s.isProcessing = true;
    s.statusMessage = "Unpacking .tsp archive and loading offline files...";
    clearTracksAndTakeComparison(s);
    // The previous project's original mix must not play under the new one,
    // and a loaded project has no server session of its own. Until the
    // archive is in, there is no project file a save could overwrite.
    s.originalMixBytes.reset();
    s.originalMixLocalPath.clear();
    s.taskId.reset();
    s.jobId.reset();
    s.projectFilePath.reset();
  });
}

// Reached through endLoad when a load ends with a message, or from the scope guard when it ends
// without one.
void ProjectService::releaseLoadBusy() {
  TessalyDAWStateBase& s = workspace_.base;
  workspace_.update([&] {
    s.isProcessing = false;
    s.statusMessage.clear();
  });
}

void ProjectService::endLoad(const QString& message) {
  releaseLoadBusy();
  workspace_.showSaveConfirmation(message);
}

// `picked` is taken by value so that it lives in the coroutine frame. A path wins over bytes: the
// in-memory content is copied only when the path is empty.
QCoro::Task<Result<ProjectService::LoadedArchive>> ProjectService::unpack(PickedFile picked) {
  const std::string path = picked.path.toStdString();
  Bytes bytes;
  if (path.empty()) bytes.assign(picked.bytes.begin(), picked.bytes.end());
  // Everything is captured by value, the folder and limits included, because the worker thread may
  // outlive both the workspace and this service.
  const auto read = [path, bytes = std::move(bytes), folder = workspace_.documentsFolder().toStdString(),
                     limits = limits_]() { return readProjectArchive(path, bytes, folder, limits); };
  QFuture<Result<LoadedArchive>> reading = QtConcurrent::run(read);
  Result<LoadedArchive> loaded = co_await reading;
  co_return loaded;
}

// Replaces the session's audio fields instead of merging into them. The stem maps are moved out,
// so `loaded` no longer holds them afterwards; the caller wraps this in an update.
void ProjectService::takeInUnpackedAudio(LoadedArchive& loaded) {
  TessalyDAWStateBase& s = workspace_.base;
  UnpackedProject& u = loaded.unpacked;
  s.originalMixBytes = u.originalMixBytes;
  s.originalMixLocalPath = u.originalMixPath;
  // Unpacked stems stream from their files; only an archive read from
  // memory keeps its stems in memory.
  s.cachedStemPaths = std::move(u.stemPaths);
  s.stemAudioBytes = std::move(u.stemBytes);
}

// Needs the mix in memory; a local path alone creates no voice. A failure here is not fatal: the
// user gets a warning and the load goes on with the stems.
QCoro::Task<> ProjectService::loadOriginalMixVoice() {
  QPointer<ProjectService> self(this);
  TessalyDAWStateBase& s = workspace_.base;
  if (!s.originalMixBytes || !s.isOriginalMixAvailable) co_return;
  s.activeSources.insert("original");
  const QString name = QString::fromStdString("master." + fileExtension(s.originalFileName, "wav"));
  const QByteArray bytes = toByteArray(*s.originalMixBytes);
  const Result<audio::SourceId> source = co_await workspace_.audio().loadFromMemory(name, bytes);
  if (!running(self)) co_return;
  audio::AudioEngine& engine = workspace_.engine();
  // Starting paused lets volume and pan be set before anything is heard. A load error is carried
  // over into `voice`, so the single check below handles both a failed load and a failed play.
  const auto voice =
      source ? engine.play(*source, /*paused=*/true) : Result<audio::VoiceHandle>(Error{source.error()});
  if (!voice) {
    // The source loaded but no voice could be made from it. It is not yet recorded in
    // originalMixSource, so it has to be freed here.
    if (source) engine.freeSource(*source);
    workspace_.logToSupabase("Offline master preview load failed: " + QString::fromStdString(voice.error()));
    workspace_.showSaveConfirmation(
        QStringLiteral("Warning: Original mix format unsupported by local player. Muted."));
    co_return;
  }
  workspace_.originalMixSource = *source;
  s.originalMixHandle = *voice;
  const ChannelState& original = s.getChannelState("original");
  // Mute is applied as volume zero on the voice; the channel keeps its own volume for unmuting.
  engine.setVolume(*voice, original.isMuted ? 0.f : static_cast<float>(original.volume));
  engine.setPan(*voice, static_cast<float>(original.pan));
}

QCoro::Task<> ProjectService::loadStemVoices() {
  QPointer<ProjectService> self(this);
  TessalyDAWStateBase& s = workspace_.base;
  const QString serverBase = QString::fromStdString(s.apiBaseUrl);
  const QString task = QString::fromStdString(s.taskId.value_or(""));
  // Iterates over a copy, because each pass suspends and the session's stem list may change
  // meanwhile.
  const std::vector<std::string> stems = s.generatedStems.items();
  for (const std::string& stem : stems) {
    // A stem whose only audio is its rendered version still plays it.
    const std::string rendered = renderedStemKey(stem);
    const bool hasAudio = s.cachedStemPaths.contains(stem) || s.stemAudioBytes.contains(stem) ||
                          s.cachedStemPaths.contains(rendered) || s.stemAudioBytes.contains(rendered);
    // A stem without audio gets no voice and is not marked active, yet rebuildChannels still gives
    // it a channel, since that goes over all generated stems.
    if (!hasAudio) continue;
    // The drum bus is heard through its pieces; its own voice stays silent.
    const bool isDrumBus = stem == "drums";
    if (!isDrumBus) s.activeSources.insert(stem);
    const QString key = QString::fromStdString(stem);
    co_await workspace_.audio().loadStemPlayerSource(key, serverBase, task);
    if (!running(self)) co_return;
    workspace_.audio().applyStemPlugins(stem);
    // The lookup finds nothing when loading gave the stem no voice, so the handle is tested before
    // the drum bus is silenced.
    if (const VoiceHandleId* voice = s.stemHandles.find(stem); voice && isDrumBus)
      workspace_.engine().setVolume(*voice, 0.f);
  }
}

// One time stamp is shared by the whole rebuild and put before each key: at 1700000000000 the stem
// "bass" gets "1700000000000bass" and the label "BASS". Loading the same project later therefore
// gives different values.
void ProjectService::rebuildChannels() {
  TessalyDAWStateBase& s = workspace_.base;
  const std::string stamp = std::to_string(workspace_.nowMillis());
  workspace_.update([&] {
    s.channels.clear();
    for (const std::string& key : s.generatedStems)
      s.channels.push_back({stamp + key, trackLabel(key), key, baseTypeOf(key)});
  });
}

QCoro::Task<> ProjectService::loadTessalyProject(std::optional<PickedFile> dropped) {
  QPointer<ProjectService> self(this);
  if (loading_) co_return;
  std::optional<PickedFile> picked = std::move(dropped);
  if (!picked) picked = co_await dialogs_.openProjectFile();
  if (!running(self) || !picked) co_return;
  const QString name = picked->name.isEmpty() ? QFileInfo(picked->path).fileName() : picked->name;
  // Checked before emptySessionForLoad, so picking a file of another kind leaves the open project
  // untouched.
  if (!isProjectArchiveName(name.toStdString())) {
    workspace_.showSaveConfirmation(QString::fromUtf8(kNotAProjectArchiveMessage));
    co_return;
  }
  loading_ = true;
  // However the load ends, nothing stays busy.
  const auto release = qScopeGuard([self, this] {
    if (!running(self)) return;
    loading_ = false;
    if (workspace_.base.isProcessing) releaseLoadBusy();
  });
  emptySessionForLoad();

  const PickedFile file = *picked;
  Result<LoadedArchive> loaded = co_await unpack(file);
  if (!running(self)) co_return;
  if (!loaded) {
    const QString error = QString::fromStdString(loaded.error());
    workspace_.logToSupabase("Failed to unpack .tsp archive: " + error);
    endLoad(QString::fromUtf8(kUnreadableProjectPrefix) + error);
    co_return;
  }
  // The archive could be read but holds no project document. Nothing has been taken from it at
  // this point, so the session stays empty.
  if (!loaded->document) {
    endLoad(QString::fromUtf8(kMissingProjectDocumentMessage));
    co_return;
  }

  TessalyDAWStateBase& s = workspace_.base;
  workspace_.update([&] {
    // An archive that came as bytes has no path, so projectFilePath stays empty and the first save
    // goes through save-as.
    if (!file.path.isEmpty()) s.projectFilePath = file.path.toStdString();
    takeInUnpackedAudio(*loaded);
    // Must come before the voices are loaded: they read the generated stems, channel states and
    // original file name from the session. The document is moved from and must not be used again.
    takeInProjectDocument(s, std::move(*loaded->document));
  });
  co_await loadOriginalMixVoice();
  if (!running(self)) co_return;
  co_await loadStemVoices();
  if (!running(self)) co_return;
  if (firstNoteHasContour(s.rawNotes())) {
    co_await workspace_.audio().loadSynthSource();
    if (!running(self)) co_return;
  }
  // Goes over every registered stem source once all voices exist, whereas loadStemVoices applied
  // plugins to one stem at a time.
  for (const std::string& key : workspace_.stemSources.keys()) workspace_.audio().applyStemPlugins(key);
  rebuildChannels();
  // Players and the displayed playhead are both set to zero so that they agree when playback
  // starts.
  workspace_.audio().seekAllPlayers(0.0);
  workspace_.update([&] { s.playheadTime = 0.0; });
  endLoad(QStringLiteral("Project fully restored from offline archive."));
}

}  // namespace tessaly
