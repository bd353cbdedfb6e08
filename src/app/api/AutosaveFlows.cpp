// The autosave, session recovery at start-up and the cache sweep.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "app/api/DawApiService.h"
#include "app/project/AutosaveReading.h"
#include "app/workspace/BusyFlag.h"
#include "app/workspace/DawAudioController.h"
#include "app/workspace/TessalyDAWState.h"
#include "core/io/AtomicFile.h"
#include "core/persistence/Autosave.h"

namespace tessaly {

// The path is worked out from documentsFolder() at each call, so saving, flushing, discarding and
// restoring agree on one file even if the folder setting changes in between.
QString DawApiService::autosavePath() const {
  return QDir(workspace_.documentsFolder()).filePath(kAutosaveFileName);
}

// Captures the session on the UI thread, hands encoding and writing to a worker and waits for the
// result. Success and failure go to the log, not to the message bar.
QCoro::Task<> DawApiService::_performAutoSave() {
  // Taken on the UI thread: notes and traces are shared, not copied.
  const AutosaveSnapshot snapshot = takeAutosaveSnapshot(workspace_.base);
  // Taken right beside the snapshot, so the file carries the moment the session was captured and
  // not the moment the write finished.
  const std::string timestamp =
      QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toStdString();  // local time, no zone
  const QString path = autosavePath();
  // Creates the folder and its parents when needed and does nothing when they exist.
  QDir().mkpath(workspace_.documentsFolder());
  // Encoded and written off the UI thread; the old autosave stays whole
  // until the new one is complete.
  const auto encodeAndWrite = [snapshot, timestamp, path]() -> Status {
    // The lambda holds copies of the snapshot, the time and the path, so the worker never reaches
    // into the workspace, which belongs to the UI thread.
    return writeFileAtomically(path.toStdString(), encodeAutosave(snapshot, timestamp));
  };
  QFuture<Status> writing = QtConcurrent::run(encodeAndWrite);
  const auto written = co_await writing;
  if (!alive_) co_return;
  if (written.ok())
    workspace_.logToSupabase(QStringLiteral("Auto-saved to disk silently."));
  else
    workspace_.logToSupabase("Auto-save failed silently: " + QString::fromStdString(written.error()));
}

QCoro::Task<> DawApiService::flushAutoSave() {
  // Must be read before the stop below: a stopped timer is no longer active, and the pending
  // change would go unnoticed.
  const bool pending = workspace_.autoSaveTimer.isActive();
  workspace_.autoSaveTimer.stop();
  TessalyDAWStateBase& s = workspace_.base;
  // Without a task id there is no session worth writing, and during a restore the fields may be
  // half filled, so writing then could replace a good autosave with a partial one.
  if (!s.taskId || s.isRestoringSession) co_return;
  // A session that changed since its last autosave, or that never had one.
  if (pending || !QFile::exists(autosavePath())) co_await _performAutoSave();
}

void DawApiService::discardAutoSave() {
  workspace_.autoSaveTimer.stop();
  // QFile::remove also answers false for a missing file, so existence is tested first and an
  // absent autosave is not logged as an error.
  if (QFile::exists(autosavePath()) && !QFile::remove(autosavePath()))
    workspace_.logToSupabase("Could not delete the autosave: " + autosavePath(), QStringLiteral("ERROR"));
}

QCoro::Task<> DawApiService::wipePersistentCache() {
  const QDir folder(workspace_.documentsFolder());
  if (!folder.exists()) co_return;
  // The names are listed once before the loop, so deleting files does not disturb it. Hidden and
  // system entries have to be asked for explicitly; subfolders are left out.
  const QStringList files = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& name : files) {
    if (!isSweptCacheFile(name.toStdString())) continue;
    if (!QFile::remove(folder.filePath(name))) {
      // The first file that cannot be deleted ends the sweep; those after it in the list stay
      // until another sweep.
      workspace_.logToSupabase("Garbage Collector Failed: could not delete " + name);
      co_return;
    }
    workspace_.logToSupabase("Garbage Collector: Deleted orphaned cache file -> " + name);
  }
}

// Reads the autosave, puts its fields into the workspace in one update, then brings back the
// audio: the original mix first, then each stem. A missing, expired or unreadable autosave ends
// the flow before any session data is replaced.
QCoro::Task<> DawApiService::restoreAutoSaveOnStartup() {
  TessalyDAWStateBase& s = workspace_.base;
  // While this flag is up flushAutoSave writes nothing, so closing in the middle of a restore
  // leaves the autosave file as it was.
  const BusyFlag restoring(workspace_, &TessalyDAWStateBase::isRestoringSession, {},
                           [](TessalyDAWStateBase& s) { s.isProcessing = false; });
  QFile file(autosavePath());
  if (!file.exists()) {
    co_return;
  }
  std::string error;
  std::optional<RestoredSession> restored;
  auto reading = readAutosaveFile(autosavePath(), QDateTime::currentDateTime());
  if (!reading) {
    error = reading.error();
  } else if (reading->expired()) {
    // An expired autosave is not offered: the cached audio is swept and the workspace starts
    // without a session.
    co_await wipePersistentCache();
    co_return;
  } else {
    restored = std::move(reading->session);
  }
  if (!restored) {
    workspace_.logToSupabase(QString::fromUtf8(kAutosaveRestoreFailedPrefix) + QString::fromStdString(error));
    workspace_.update([&] { s.statusMessage.clear(); });
    co_return;
  }

  // Stored stem paths are moved onto the current documents folder. A path that cannot be moved is
  // dropped, so its stem counts as uncached below and is fetched from the server if the task id
  // allows it.
  OrderedMap<std::string> rerooted;
  for (const auto& [key, stored] : restored->cachedStemPaths)
    if (auto path = rerootPath(stored, workspace_.documentsFolder().toStdString())) rerooted.set(key, *path);
  // Unlike the stem paths, the original mix path is used exactly as stored, so it is checked for
  // existence before anything relies on it.
  const QString originalPath = QString::fromStdString(restored->originalMixLocalPath);
  const bool originalExists = !originalPath.isEmpty() && QFileInfo::exists(originalPath);

  workspace_.update([&] {
    RestoredSession& r = *restored;
    s.isProcessing = true;
    s.statusMessage = "Restoring previous session...";
    s.taskId = r.taskId;
    s.jobId = r.jobId;
    s.projectName = r.projectName;
    s.originalFileName = r.originalFileName;
    s.originalMixLocalPath = r.originalMixLocalPath;
    // Bytes held in memory would belong to whatever was loaded before; the restored mix is played
    // from its file path instead.
    s.originalMixBytes.reset();
    s.songDuration = r.songDuration;
    s.zoomX = r.zoomX;
    s.zoomY = r.zoomY;
    s.hasSession = true;
    // Markers and mixer state may be absent from the autosave; the workspace then keeps the values
    // it has.
    if (r.markers) s.markers = *r.markers;
    s.isOriginalMixAvailable = r.isOriginalMixAvailable;
    if (r.mixerState) s.mixerState = *r.mixerState;
    s.targetStems = r.targetStems;
    s.generatedStems = r.generatedStems;
    s.allStemsNotes = r.allStemsNotes;
    s.allStemsContinuousXray = r.allStemsContinuousXray;
    s.activeStem = r.activeStem;
    s.cachedStemPaths = rerooted;
  });

  audio::AudioEngine& engine = workspace_.engine();
  if (originalExists && s.isOriginalMixAvailable) {
    s.activeSources.insert("original");
    const auto source = engine.loadFile(originalPath.toStdString());
    // Starts paused, so a recovered session makes no sound by itself. A load error is repackaged
    // as a voice error, which lets the one else branch below report either failure.
    const auto voice = source.ok() ? engine.play(*source, /*paused=*/true)
                                   : Result<audio::VoiceHandle>(Error{source.error()});
    if (voice.ok()) {
      workspace_.originalMixSource = *source;
      s.originalMixHandle = *voice;
      const ChannelState& original = s.getChannelState("original");
      // Mute is expressed as gain 0 while the stored volume stays untouched: a channel at 0.8 that
      // is muted plays at 0 and can return to 0.8.
      engine.setVolume(*voice, original.isMuted ? 0.f : static_cast<float>(original.volume));
      engine.setPan(*voice, static_cast<float>(original.pan));
    } else {
      workspace_.logToSupabase("Offline original mix load failed: " + QString::fromStdString(voice.error()));
    }
  }

  const QString base = QString::fromStdString(s.apiBaseUrl);
  const QString task = QString::fromStdString(s.taskId.value_or(""));
  for (const std::string& stem : s.generatedStems.items()) {
    // The drum bus is heard through its pieces: its cached audio is kept
    // for saves and exports but gets no voice.
    if (stem == "drums") continue;
    // A stem uploaded on its own was played from memory and has no cache
    // file; with a task id the server still has it, so it is fetched again
    // rather than left silent.
    const bool fetchable = s.taskId && *s.taskId != "recovered_task_id";
    // "recovered_task_id" stands for no real server task. With it, or with no task id, a stem
    // without a cache file has no source and is skipped.
    if (!s.cachedStemPaths.contains(stem) && !fetchable) continue;
    s.activeSources.insert(stem);
    const QString key = QString::fromStdString(stem);
    co_await workspace_.audio().loadStemPlayerSource(key, base, task);
    if (!alive_) co_return;
    // The load is judged by whether it left a voice in stemHandles. If not, the stem is taken out
    // of activeSources again and the loop goes on with the next one.
    if (!s.stemHandles.contains(stem)) {
      workspace_.logToSupabase("Failed to reload audio for " + key +
                               " on startup: the audio could not be loaded");
      s.activeSources.erase(stem);
      continue;
    }
    workspace_.audio().applyStemPlugins(stem);
  }

  // A saved job id takes its poll up again, with the active stem as the target, so both must be
  // present.
  if (s.jobId && !s.activeStem.empty()) {
    pollForStemData(QString::fromStdString(*s.jobId), QString::fromStdString(s.activeStem));
  } else {
    workspace_.update([&] {
      s.isProcessing = false;
      s.statusMessage.clear();
    });
  }
  workspace_.showSaveConfirmation(QStringLiteral("Recovered previous unsaved session."));
}

}  // namespace tessaly
