#pragma once
// Drives the audio engine for the workspace: loads each track's audio (from
// memory, the stem cache or the server), starts, pauses and seeks every
// voice together (with per-track offsets), sounds the preview tone, and
// turns mixer states into voice gains and engine filters. Holds no session
// data of its own: it reads and writes the workspace's fields. UI thread only.

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

#include "audio/engine/AudioEngine.h"
#include "core/util/Result.h"

namespace tessaly {

class Dialogs;
class TessalyDAWState;

class DawAudioController {
 public:
  explicit DawAudioController(TessalyDAWState& workspace);

  // Loads one stem's audio into a fresh voice, preferring rendered edits,
  // then audio held in memory, then the cached file, then the server. A
  // second call while the stem loads does nothing. The transport ends as it
  // was at the start.
  QCoro::Task<> loadStemPlayerSource(QString stemKey, QString serverBaseUrl, QString taskId);
  // Replaces the stem's voice with a new in-memory source of `bytes` called
  // `sourceName`. The new source is decoded first, so a failure leaves the old
  // voice playing; then the old voice stops, its source is freed, the new
  // voice takes the stem's volume, pan and plug-ins, and every voice is
  // seeked to the playhead. The transport ends as it was.
  QCoro::Task<Result<bool>> replaceStemVoice(QString stemKey, QString sourceName, QByteArray bytes);
  // Makes sure the stem's own audio is in the stem cache (fetching it from
  // the server when no cached file exists) without giving it a voice: the
  // "drums" bus is heard through its pieces, yet its audio belongs in saves
  // and exports. Answers the cached file's path.
  QCoro::Task<Result<QString>> cacheStemAudio(QString stemKey, QString serverBaseUrl, QString taskId);
  // GET {base}/api/stem/{task}/{stem}?format=ogg.
  QCoro::Task<Result<QByteArray>> fetchStemBytes(QString stemKey, QString serverBaseUrl, QString taskId);

  QCoro::Task<> playAllPlayers();
  void pauseAllPlayers();
  // Every voice to `seconds` of the timeline (stems shifted by their offset).
  void seekAllPlayers(double seconds);
  // A 0.5 s tone of `frequencyHz` in the synth's current voice.
  QCoro::Task<> playPreviewTone(double frequencyHz);

  double getEffectiveVolume(const std::string& key);
  void updateStemVolume(const std::string& key);
  void refreshAllVolumes();
  void applyStemPlugins(const std::string& key);
  void applyMasterPlugins();

  // The synthesized note layer of the active stem's notes (rendered off the
  // UI thread), loaded as the "synth" voice; and its export as a WAV file.
  QCoro::Task<> loadSynthSource();
  QCoro::Task<> refreshSynthLayerIfActive();
  QCoro::Task<> exportSynthAudio(Dialogs& dialogs);

  // Stops every voice and frees every source of the workspace.
  void freeAllSources();

  // Loads encoded audio from memory on a worker thread (decoding is heavy).
  QCoro::Task<Result<audio::SourceId>> loadFromMemory(QString name, QByteArray bytes);

 private:
  std::optional<audio::VoiceHandle> revive(std::optional<audio::VoiceHandle> handle,
                                           std::optional<audio::SourceId> source, const std::string& key);
  double nudgeOf(const std::string& key) const;
  bool valid(std::optional<audio::VoiceHandle> handle) const;
  void dropStemVoice(const std::string& key);
  void preloadFilters(audio::SourceId source);
  audio::Status startStemVoice(const std::string& key, audio::SourceId source);
  QCoro::Task<> reviveOriginalMix();
  audio::Status applyPluginsTo(const std::string& key, audio::SourceId source);
  audio::Status applyMasterPluginsOrFail();
  QCoro::Task<QByteArray> renderSynthWav();

  TessalyDAWState& workspace_;
  QNetworkAccessManager network_;
  std::optional<audio::SourceId> previewSource_;
};

// The suggested name of a synth export: the loaded file's name without its
// extension (the project name when that leaves nothing), then "_synth".
QString synthExportName(const std::string& originalFileName, const std::string& projectName);

// True when `part` can be used inside a file name: not empty, no path
// separator, no parent-folder reference.
bool isSafeFileNamePart(const QString& part);

}  // namespace tessaly
