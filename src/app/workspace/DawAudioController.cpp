/*
 * Loads stems into the audio engine and drives the transport for the original mix, the synth and
 * the stems. Bytes come from memory, a cached file or the server, become an engine source, and
 * then a paused voice with the channel's volume, pan and plugins. Sources and voice handles live
 * in the workspace, and a handle may go stale, so it is checked before use. Coroutines must check
 * that the workspace still exists after each wait for decoding or the network. Loading and
 * replacing both pause, swap, seek and then resume, in that order.
 */
#include "app/workspace/DawAudioController.h"

#include "audio/filters/ChannelFilters.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkRequest>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>

#include <qcoro/qcorofuture.h>

#include "app/io/AtomicFileQt.h"
#include "app/net/HttpClient.h"
#include "app/workspace/TessalyDAWState.h"
#include "audio/filters/ChannelFilters.h"
#include "audio/filters/FilterParams.h"
#include "audio/synth/NoteSynth.h"
#include "core/mixing/MixingRules.h"
#include "core/render/RenderRequest.h"

namespace tessaly {

using audio::FilterKind;
using audio::SourceId;
using audio::Status;
using audio::VoiceHandle;

namespace {

// Whole milliseconds, as the transport positions voices.
double wholeMilliseconds(double seconds) {
  // For example, 1.23456 s becomes 1235 ms and so 1.235 s.
  return std::round(seconds * 1000.0) / 1000.0;
}

std::string key(const QString& text) {
  return text.toStdString();
}

// Turns an engine failure into the first error of a chain of steps.
#define TRY_STEP(expr)                                      \
  do {                                                      \
    auto stepResult = (expr);                               \
    if (!stepResult.ok()) return Error{stepResult.error()}; \
  } while (false)

}  // namespace

// Keeps a part from adding folders to the path it is built into: "ab12" passes, while "a/b", ".."
// and the empty string are refused. Any double dot is refused, even inside a name such as "a..b".
bool isSafeFileNamePart(const QString& part) {
  return !part.isEmpty() && !part.contains('/') && !part.contains('\\') && !part.contains("..") &&
         !part.contains(QChar(0));
}

DawAudioController::DawAudioController(TessalyDAWState& workspace) : workspace_(workspace) {}

bool DawAudioController::valid(std::optional<VoiceHandle> handle) const {
  return handle && workspace_.engine().isValidVoiceHandle(*handle);
}

// A stem without an entry has no shift. A positive nudge makes the stem start later, since callers
// subtract it from the playhead.
double DawAudioController::nudgeOf(const std::string& stem) const {
  const double* offset = workspace_.base.stemNudge.find(stem);
  return offset ? *offset : 0.0;
}

// --- loading

QCoro::Task<Result<SourceId>> DawAudioController::loadFromMemory(QString name, QByteArray bytes) {
  // Taken here so that the worker closure holds the engine pointer and not this controller.
  audio::AudioEngine* engine = &workspace_.engine();
  // The closure and the future are named: GCC 12 destroys temporaries of a
  // co_await expression twice.
  const auto decode = [engine, name, bytes]() -> Result<SourceId> {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    return engine->loadMemory(name.toStdString(), std::span(data, static_cast<std::size_t>(bytes.size())));
  };
  QFuture<Result<SourceId>> decoding = QtConcurrent::run(decode);
  auto source = co_await decoding;
  co_return source;
}

QCoro::Task<Result<QByteArray>> DawAudioController::fetchStemBytes(QString stemKey, QString serverBaseUrl,
                                                                   QString taskId) {
  // Both parts are percent-encoded, so a stem key "lead vocal" is requested as lead%20vocal and a
  // slash cannot split the path.
  const QUrl url(serverBaseUrl + "/api/stem/" + QUrl::toPercentEncoding(taskId) + "/" +
                 QUrl::toPercentEncoding(stemKey) + "?format=ogg");
  const QByteArray verb = "GET";
  const QNetworkRequest request(url);
  const QByteArray noBody;
  const auto response = co_await sendHttpRequest(network_, verb, request, noBody, std::chrono::minutes(5));
  // No answer at all reports the network error; an answer other than 200 reports its status, so
  // even another 2xx code counts as a failure.
  if (!response.answered()) co_return Error{response.networkError.toStdString()};
  if (response.status != 200) co_return Error{"Stem fetch error " + std::to_string(response.status)};
  co_return response.body;
}

// Stops the voice and forgets its handle but leaves the source loaded; freeing that is up to the
// caller. The handle is read before the erase because the pointer leads into the map.
void DawAudioController::dropStemVoice(const std::string& stem) {
  TessalyDAWStateBase& s = workspace_.base;
  if (const VoiceHandle* voice = s.stemHandles.find(stem); voice && valid(*voice))
    workspace_.engine().stop(*voice);
  s.stemHandles.erase(stem);
}

// Activates the stem filters with their wet or amount values at zero, so they are in place without
// colouring the sound. Callers run this before startStemVoice, so the voice is created from a
// source that already has them. The first failing step skips the rest, but it is only logged and
// the stem still loads.
void DawAudioController::preloadFilters(SourceId source) {
  audio::AudioEngine& engine = workspace_.engine();
  const auto preload = [&]() -> Result<bool> {
    for (FilterKind kind : audio::kStemPreloadOrder) TRY_STEP(engine.activateSourceFilter(source, kind));
    TRY_STEP(engine.setSourceFilterParameter(source, FilterKind::freeverb, audio::freeverb_param::wet, 0));
    TRY_STEP(
        engine.setSourceFilterParameter(source, FilterKind::compressor, audio::compressor_param::wet, 0));
    TRY_STEP(engine.setSourceFilterParameter(source, FilterKind::biquad, audio::biquad_param::wet, 0));
    TRY_STEP(
        engine.setSourceFilterParameter(source, FilterKind::waveShaper, audio::waveshaper_param::amount, 0));
    return true;
  };
  if (const auto done = preload(); !done.ok())
    workspace_.logToSupabase("Warning: Could not pre-load filters: " + QString::fromStdString(done.error()));
}

Status DawAudioController::startStemVoice(const std::string& stem, SourceId source) {
  TessalyDAWStateBase& s = workspace_.base;
  audio::AudioEngine& engine = workspace_.engine();
  // Recorded before play is tried, so that after a failure the source can still be freed, and
  // playAllPlayers can try again to give it a voice.
  workspace_.stemSources.set(stem, source);
  const auto voice = engine.play(source, /*paused=*/true);
  if (!voice.ok()) return Error{voice.error()};
  s.stemHandles.set(stem, *voice);
  engine.setPause(*voice, true);
  const ChannelState& state = s.getChannelState(stem);
  // Mute sends zero to the engine and leaves the stored volume alone: a muted channel at 0.8 plays
  // at 0 and returns to 0.8 when unmuted.
  engine.setVolume(*voice, state.isMuted ? 0.f : static_cast<float>(state.volume));
  engine.setPan(*voice, static_cast<float>(state.pan));
  applyStemPlugins(stem);
  return audio::okStatus();
}

QCoro::Task<> DawAudioController::loadStemPlayerSource(QString stemKeyText, QString serverBaseUrl,
                                                       QString taskId) {
  TessalyDAWStateBase& s = workspace_.base;
  const std::string stem = key(stemKeyText);
  // A second request for a stem that is still loading returns at once. The mark set below is
  // removed on success and on failure alike; a return without removing it would block the stem
  // from loading again.
  if (s.loadingStems.contains(stem)) co_return;
  workspace_.update([&] { s.loadingStems.insert(stem); });
  // Must be read before pausing, because pauseAllPlayers sets isPlaying to false.
  const bool wasPlaying = s.isPlaying;
  if (wasPlaying) pauseAllPlayers();
  QPointer<TessalyDAWState> alive(&workspace_);

  // Collects every failure in one result, so that the code after it can restore the transport
  // whatever happened. It captures locals by reference, which holds because this coroutine awaits
  // it before leaving.
  const auto load = [&]() -> QCoro::Task<Result<bool>> {
    std::string audioKey = stem;
    // A rendered version, in memory or on disk, takes precedence over the plain stem.
    if (const std::string rendered = renderedStemKey(stem);
        s.stemAudioBytes.contains(rendered) || s.cachedStemPaths.contains(rendered)) {
      audioKey = rendered;
      workspace_.logToSupabase("Loading non-destructive rendered audio for track [" + stemKeyText + "]...");
    }
    std::optional<SourceId> source;
    if (const SharedBytes* bytes = s.stemAudioBytes.find(audioKey); bytes && *bytes) {
      workspace_.logToSupabase("Loading aligned/cached RAM buffer for track [" +
                               QString::fromStdString(audioKey) + "]...");
      dropStemVoice(stem);
      if (const SourceId* old = workspace_.stemSources.find(stem)) workspace_.engine().freeSource(*old);
      // Erased before the wait below, so that a playAllPlayers call during decoding does not start
      // a voice from the freed source.
      workspace_.stemSources.erase(stem);
      // Copies the samples, so the worker thread does not depend on the workspace's buffer staying
      // unchanged.
      const QByteArray data(reinterpret_cast<const char*>((*bytes)->data()),
                            static_cast<qsizetype>((*bytes)->size()));
      const QString name = taskId + "_" + stemKeyText + "_aligned";
      auto loaded = co_await loadFromMemory(name, data);
      // The workspace may have been destroyed during the wait; s refers into it, so nothing of it
      // may be touched before this test.
      if (!alive) co_return Error{"the workspace closed"};
      if (!loaded.ok()) co_return Error{loaded.error()};
      source = *loaded;
    } else {
      const std::string* cached = s.cachedStemPaths.find(audioKey);
      QString path = cached ? QString::fromStdString(*cached) : QString();
      if (!path.isEmpty() && QFileInfo::exists(path)) {
        workspace_.logToSupabase("Cache verified. Streaming [" + stemKeyText +
                                 "] directly from storage path: " + path);
      } else {
        // Asks for the plain stem key, not audioKey: when a rendered file has vanished from disk,
        // the original stem is loaded instead.
        auto fetched = co_await cacheStemAudio(stemKeyText, serverBaseUrl, taskId);
        if (!alive) co_return Error{"the workspace closed"};
        if (!fetched.ok()) co_return Error{fetched.error()};
        path = *fetched;
      }
      dropStemVoice(stem);
      auto loaded = workspace_.engine().loadFile(path.toStdString());
      if (!loaded.ok()) co_return Error{loaded.error()};
      source = *loaded;
    }
    preloadFilters(*source);
    if (auto started = startStemVoice(stem, *source); !started.ok()) co_return Error{started.error()};
    co_return true;
  };

  const auto result = co_await load();
  // With the workspace gone there is no loading mark or transport left to restore.
  if (!alive) co_return;
  if (!result.ok()) {
    workspace_.logToSupabase("Audio Layer Processing Failure [Track: " + stemKeyText +
                                 "]: " + QString::fromStdString(result.error()),
                             QStringLiteral("ERROR"));
    s.activeSources.erase(stem);
    workspace_.showSaveConfirmation(
        "Warning: Audio for " + stemKeyText +
        " could not be located on disk or downloaded. You may need to re-generate "
        "this stem.");
  }
  workspace_.update([&] { s.loadingStems.erase(stem); });
  // The new voice starts at zero, so all voices are brought to the playhead before playback
  // resumes. This also runs after a failure, so the other stems carry on.
  seekAllPlayers(s.playheadTime);
  if (wasPlaying)
    co_await playAllPlayers();
  else
    pauseAllPlayers();
}

QCoro::Task<Result<QString>> DawAudioController::cacheStemAudio(QString stemKeyText, QString serverBaseUrl,
                                                                QString taskId) {
  TessalyDAWStateBase& s = workspace_.base;
  const std::string stem = key(stemKeyText);
  // A remembered path counts only while its file exists; otherwise the stem is fetched again.
  if (const std::string* cached = s.cachedStemPaths.find(stem))
    if (const QString path = QString::fromStdString(*cached); QFileInfo::exists(path)) co_return path;
  if (taskId.isEmpty())
    co_return Error{"Cannot fetch stem: no valid server Task ID or offline cache path available."};
  // Both texts become part of a file name below, so they are checked before anything is
  // downloaded.
  if (!isSafeFileNamePart(taskId) || !isSafeFileNamePart(stemKeyText))
    co_return Error{"Refusing a task id or stem key that is not a plain name."};
  QPointer<TessalyDAWState> alive(&workspace_);
  workspace_.logToSupabase("Local cache missing for track [" + stemKeyText +
                           "]. Streaming from remote node deployment...");
  auto bytes = co_await fetchStemBytes(stemKeyText, serverBaseUrl, taskId);
  if (!alive) co_return Error{"the workspace closed"};
  if (!bytes.ok()) co_return Error{bytes.error()};
  // Task "ab12" and stem "vocals" give ab12_vocals.ogg.
  const QString path = QDir(workspace_.documentsFolder()).filePath(taskId + "_" + stemKeyText + ".ogg");
  QDir().mkpath(workspace_.documentsFolder());
  if (const Status written = writeFileAtomically(path, *bytes); !written) co_return Error{written.error()};
  // Set only after the write succeeded, so a failed download or write never leaves a path in the
  // cache.
  s.cachedStemPaths.set(stem, path.toStdString());
  co_return path;
}

QCoro::Task<Result<bool>> DawAudioController::replaceStemVoice(QString stemKeyText, QString sourceName,
                                                               QByteArray bytes) {
  TessalyDAWStateBase& s = workspace_.base;
  const std::string stem = key(stemKeyText);
  QPointer<TessalyDAWState> alive(&workspace_);
  // Decodes before touching the transport: the old voice plays on meanwhile, and a failed decode
  // leaves the stem as it was.
  auto loaded = co_await loadFromMemory(sourceName, bytes);
  if (!alive) co_return Error{"the workspace closed"};
  if (!loaded.ok()) co_return Error{loaded.error()};
  // Read after the wait, since playback may have started or stopped while decoding ran.
  const bool wasPlaying = s.isPlaying;
  if (wasPlaying) pauseAllPlayers();
  dropStemVoice(stem);
  if (const SourceId* old = workspace_.stemSources.find(stem)) workspace_.engine().freeSource(*old);
  workspace_.stemSources.erase(stem);
  preloadFilters(*loaded);
  // An error is held back until the other voices have been moved and resumed, and is returned at
  // the end.
  const auto started = startStemVoice(stem, *loaded);
  seekAllPlayers(s.playheadTime);
  if (wasPlaying) co_await playAllPlayers();
  if (!started.ok()) co_return Error{started.error()};
  co_return true;
}

// --- transport

std::optional<VoiceHandle> DawAudioController::revive(std::optional<VoiceHandle> handle,
                                                      std::optional<SourceId> source,
                                                      const std::string& stem) {
  // Without a source no voice can be made, so the handle goes back unchanged.
  if (!source) return handle;
  audio::AudioEngine& engine = workspace_.engine();
  // Position within the stem's own audio; negative means its start is still ahead. With the
  // playhead at 1.0 s and a nudge of 1.5 s it is -0.5, so the voice stays paused.
  const double local = workspace_.base.playheadTime - nudgeOf(stem);
  if (valid(handle)) {
    // A live voice keeps its position; only its pause state changes. Moving it is the job of
    // seekAllPlayers.
    engine.setPause(*handle, local < 0);
    return handle;
  }
  // Created paused so that volume, pan and position are set before it can be heard.
  const auto voice = engine.play(*source, /*paused=*/true);
  if (!voice.ok()) return handle;
  const ChannelState& state = workspace_.base.getChannelState(stem);
  engine.setVolume(*voice, state.isMuted ? 0.f : static_cast<float>(state.volume));
  engine.setPan(*voice, static_cast<float>(state.pan));
  if (local >= 0) {
    engine.seek(*voice, wholeMilliseconds(local));
    engine.setPause(*voice, false);
  } else {
    engine.seek(*voice, 0);
  }
  return *voice;
}

QCoro::Task<> DawAudioController::playAllPlayers() {
  TessalyDAWStateBase& s = workspace_.base;
  const QString masterValid = !s.originalMixHandle         ? QStringLiteral("NULL")
                              : valid(s.originalMixHandle) ? QStringLiteral("true")
                                                           : QStringLiteral("false");
  workspace_.logToSupabase("DEBUG: MasterHandle valid? " + masterValid);
  s.isPlaying = true;
  {
    audio::AudioEngine::CommandBatch together(workspace_.engine());  // every voice starts in the same block
    s.originalMixHandle = revive(s.originalMixHandle, workspace_.originalMixSource, "original");
    s.synthHandle = revive(s.synthHandle, workspace_.synthSource, "synth");
    // Walks the sources, not the handles, so a stem whose voice ended or never started gets a new
    // one.
    for (const auto& [stem, source] : workspace_.stemSources) {
      const VoiceHandle* current = s.stemHandles.find(stem);
      const auto revived = revive(current ? std::optional(*current) : std::nullopt, source, stem);
      if (revived) s.stemHandles.set(stem, *revived);
    }
  }
  // Applied again because revive may have created voices that do not carry the channel's plugin
  // settings yet.
  for (const auto& [stem, source] : workspace_.stemSources) applyStemPlugins(stem);
  applyMasterPlugins();
  workspace_.notifyChanged();
  co_return;
}

// Changes isPlaying without announcing it, so a caller that needs observers to see the pause must
// notify them itself. Sources and handles stay, which lets playAllPlayers resume the same voices.
void DawAudioController::pauseAllPlayers() {
  TessalyDAWStateBase& s = workspace_.base;
  s.isPlaying = false;
  audio::AudioEngine& engine = workspace_.engine();
  audio::AudioEngine::CommandBatch together(engine);
  for (auto handle : {s.originalMixHandle, s.synthHandle})
    if (valid(handle)) engine.setPause(*handle, true);
  for (const auto& [stem, handle] : s.stemHandles)
    if (valid(handle)) engine.setPause(handle, true);
}

void DawAudioController::seekAllPlayers(double seconds) {
  TessalyDAWStateBase& s = workspace_.base;
  audio::AudioEngine& engine = workspace_.engine();
  audio::AudioEngine::CommandBatch together(engine);
  for (auto handle : {s.originalMixHandle, s.synthHandle})
    if (valid(handle)) engine.seek(*handle, wholeMilliseconds(seconds));
  for (const auto& [stem, handle] : s.stemHandles) {
    if (!valid(handle)) continue;
    const double local = seconds - nudgeOf(stem);
    // With a nudge of 0.25 s, a seek to 10 s lands at 9.75 s in the stem, and a seek to 0.1 s is
    // held at its start.
    engine.seek(handle, local >= 0 ? wholeMilliseconds(local) : 0.0);
  }
}

QCoro::Task<> DawAudioController::playPreviewTone(double frequencyHz) {
  Json note = Json::object();
  note["start_time"] = 0.0;
  note["end_time"] = 0.5;
  // Converts hertz to a fractional MIDI note, 12 steps per octave from A4: 440 Hz gives 69 and 880
  // Hz gives 81. The frequency must be above zero for the logarithm to be finite.
  note["actual_midi"] = 12.0 * std::log(frequencyHz / 440.0) / std::log(2.0) + 69.0;
  note["cents_shift"] = 0;
  note["volume"] = 1.0;
  note["isMuted"] = false;
  note["isDeleted"] = false;
  note["time_ratio"] = 1.0;
  note["vibrato_scale"] = 1.0;
  note["drift_scale"] = 1.0;
  note["amplitude"] = 1.0;
  NoteList notes;
  notes.push_back(NoteRecord(std::move(note)));
  const auto wav = audio::renderNotesToWavBytes(notes, workspace_.base.synthSettings, 0.5);
  audio::AudioEngine& engine = workspace_.engine();
  // One preview at a time: the tone of the last drag step replaces the one before.
  if (previewSource_) engine.freeSource(*previewSource_);
  // Forgotten before the load, so a failure below cannot leave the id of a freed source to be
  // freed again.
  previewSource_.reset();
  const auto source = engine.loadMemory("preview", wav);
  if (!source.ok()) {
    workspace_.logToSupabase("Preview error: " + QString::fromStdString(source.error()));
    co_return;
  }
  previewSource_ = *source;
  if (const auto voice = engine.play(*source, false, 0.7f); !voice.ok())
    workspace_.logToSupabase("Preview error: " + QString::fromStdString(voice.error()));
  co_return;
}

// Frees every source first and then drops the ids and voice handles, so later transport calls find
// nothing to act on. On an engine that is not initialised it returns early and leaves the
// workspace's records untouched.
void DawAudioController::freeAllSources() {
  TessalyDAWStateBase& s = workspace_.base;
  audio::AudioEngine& engine = workspace_.engine();
  if (!engine.isInitialised()) return;
  for (auto source : {workspace_.originalMixSource, workspace_.synthSource, previewSource_})
    if (source) engine.freeSource(*source);
  for (const auto& [stem, source] : workspace_.stemSources) engine.freeSource(source);
  workspace_.originalMixSource.reset();
  workspace_.synthSource.reset();
  previewSource_.reset();
  workspace_.stemSources.clear();
  s.originalMixHandle.reset();
  s.synthHandle.reset();
  s.stemHandles.clear();
}

}  // namespace tessaly
