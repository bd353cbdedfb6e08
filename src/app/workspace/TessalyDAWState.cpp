/*
 * Ties the session data in `base` to Qt, the audio controller and the timers. Edits run the core
 * functions on `base` inside `update`, which emits `changed` afterwards so that listeners read the
 * finished state. Transport actions go through the audio controller, which works on the same
 * `base` through its reference to this object. Auto-saving is a debounced timer that leads to
 * `autoSaveDue`. Disposal stops the timers and then frees the audio, and the destructor runs it as
 * well.
 */
#include "app/workspace/TessalyDAWState.h"
#include "app/shell/LogCategories.h"

#include <QDateTime>
#include <QDebug>
#include <algorithm>
#include <cmath>

#include "core/mixing/MixingRules.h"

#include "app/shell/AudioSession.h"
#include "app/workspace/DawAudioController.h"
#include "core/workspace/EditHistory.h"
#include "core/workspace/WorkspaceOperations.h"

namespace tessaly {

// The controller receives `*this` while this object is still under construction. The body reads
// `services_` because the parameter has been moved from. The poll timer only gets its interval
// here; it is not started.
TessalyDAWState::TessalyDAWState(WorkspaceServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)), audio_(std::make_unique<DawAudioController>(*this)) {
  base.apiBaseUrl = services_.apiBaseUrl.toStdString();
  pollTimer.setInterval(services_.timing.pollIntervalMs);
  autoSaveTimer.setSingleShot(true);
  autoSaveTimer.setInterval(services_.timing.autoSaveDebounceMs);
  connect(&autoSaveTimer, &QTimer::timeout, this, &TessalyDAWState::autoSaveDue);
}

TessalyDAWState::~TessalyDAWState() {
  dispose();
}

void TessalyDAWState::update(const std::function<void()>& change) {
  change();
  emit changed();
}

void TessalyDAWState::showSaveConfirmation(const QString& text, bool isPreview) {
  emit saveConfirmation(text, isPreview);
}

void TessalyDAWState::showToneMessage(const QString& text, MessageTone tone) {
  emit toneMessage(text, tone);
}

// A burst of edits ends in a single `autoSaveDue`, because the single-shot timer counts from the
// latest call.
void TessalyDAWState::triggerAutoSave() {
  if (!base.taskId || base.isRestoringSession) return;  // nothing to save before the server knows the session
  autoSaveTimer.start();                                // restarts the debounce
}

void TessalyDAWState::logToSupabase(const std::string& message, const std::string& severity) {
  logToSupabase(QString::fromStdString(message), QString::fromStdString(severity));
}

// Without a remote log service the message goes to the local log category instead: ERROR and
// WARNING as warnings, other severities as information.
void TessalyDAWState::logToSupabase(const QString& message, const QString& severity) {
  if (services_.remoteLog)
    services_.remoteLog(message, severity);
  else if (severity == QLatin1String("ERROR") || severity == QLatin1String("WARNING"))
    qCWarning(lcRemoteLog).noquote() << "[" + severity + "] " + message;
  else
    qCInfo(lcRemoteLog).noquote() << "[" + severity + "] " + message;
}

// A handle whose voice is no longer valid is ignored, so callers may pass one they stored earlier.
void TessalyDAWState::setVoiceVolume(std::uint64_t voiceHandle, double volume) {
  if (engine().isValidVoiceHandle(voiceHandle)) engine().setVolume(voiceHandle, static_cast<float>(volume));
}

std::int64_t TessalyDAWState::nowMillis() const {
  return QDateTime::currentMSecsSinceEpoch();
}

void TessalyDAWState::registerUndoSnapshot() {
  update([&] { tessaly::registerUndoSnapshot(base, *this); });
}

void TessalyDAWState::_undo() {
  // With nothing to undo, neither the session changes nor `changed` is emitted.
  if (canUndo(base)) update([&] { undo(base); });
}

void TessalyDAWState::_redo() {
  if (canRedo(base)) update([&] { redo(base); });
}

void TessalyDAWState::addMarkerAtCurrentPlayhead() {
  update([&] { tessaly::addMarkerAtCurrentPlayhead(base, *this); });
}

void TessalyDAWState::deleteMarker(const std::string& id) {
  update([&] { tessaly::deleteMarker(base, id); });
}

void TessalyDAWState::setLoopFromMarkers(double start, double end) {
  update([&] { tessaly::setLoopFromMarkers(base, start, end); });
}

void TessalyDAWState::deleteChannel(const std::string& key) {
  update([&] { tessaly::deleteChannel(base, key, *this); });
}

void TessalyDAWState::restoreChannel(const AudioChannel& track) {
  update([&] { tessaly::restoreChannel(base, track); });
}

// The voices move first, then the playhead, then the signals go out, so a slot of `playheadJumped`
// already finds the new time in `base`.
void TessalyDAWState::jumpToTimelinePosition(double seconds) {
  audio_->seekAllPlayers(seconds);
  update([&] { base.playheadTime = seconds; });
  emit playheadJumped(seconds);
}

QCoro::Task<> TessalyDAWState::_toggleMasterTransport() {
  if (base.isPlaying) {
    audio_->pauseAllPlayers();
    notifyChanged();
    co_return;
  }
  // Any jump must come before playback starts, so that the voices begin at the new position.
  if (const auto start = playbackStartJump(base)) jumpToTimelinePosition(*start);
  co_await audio_->playAllPlayers();
}

QCoro::Task<> TessalyDAWState::_togglePlaybackSource() {
  // The key is added before loading because a failed load takes it out again; adding it afterwards
  // would undo that.
  update([&] { base.activeSources.insert("synth"); });
  co_await audio_->loadSynthSource();
}

// Stores one meter level and, for a drum piece, recomputes the "drums" level as the root of the
// summed squares, with absent pieces counting as zero. Kick 0.3 and snare 0.4 give sqrt(0.09 +
// 0.16) = 0.5; two pieces at 0.8 give about 1.13, which is clamped to 1. It does not emit
// `changed`.
void TessalyDAWState::setMeterLevel(const std::string& key, double level) {
  base.meterLevels.set(key, level);
  if (!isDrumMember(key)) return;
  double sumOfSquares = 0.0;
  for (const char* piece : {"kick", "snare", "hihat", "toms", "cymbals"})
    if (const double* v = base.meterLevels.find(piece)) sumOfSquares += *v * *v;
  base.meterLevels.set("drums", std::clamp(std::sqrt(sumOfSquares), 0.0, 1.0));
}

// Returning to the foreground sets up the audio session but does not restart playback; the user
// has to press play again. The inactive state is ignored, so a brief loss of focus does not pause
// the song.
void TessalyDAWState::applicationStateChanged(Qt::ApplicationState state) {
  if (state == Qt::ApplicationActive) {
    logToSupabase(QStringLiteral("App resumed. Reclaiming OS audio session..."));
    configureAudioSession();
  } else if (state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended) {
    logToSupabase(QStringLiteral("App backgrounded. Suspending hardware audio to prevent deadlocks."));
    if (base.isPlaying) {
      audio_->pauseAllPlayers();
      notifyChanged();
    }
  }
}

// May be called more than once; only the first call acts. The timers stop before the sources are
// freed, so no timer tick follows into a workspace without audio.
void TessalyDAWState::dispose() {
  if (disposed_) return;
  disposed_ = true;
  pollTimer.stop();
  autoSaveTimer.stop();
  audio_->freeAllSources();
}

}  // namespace tessaly
