// The synth half of DawAudioController: the synthesized note layer and its
// WAV export. Rendering runs on a worker thread on a copy of the notes.

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "app/workspace/BusyFlag.h"
#include "core/persistence/ProjectNames.h"
#include "app/workspace/DawAudioController.h"
#include "app/workspace/Dialogs.h"
#include "app/workspace/TessalyDAWState.h"
#include "audio/synth/NoteSynth.h"

namespace tessaly {

namespace {

// Copies the bytes, so the result stays valid after the renderer's temporary vector is destroyed.
QByteArray asByteArray(const std::vector<std::uint8_t>& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// The returned change keeps only the pointer, so `text` must outlive it; the callers pass string
// literals.
BusyFlag::Change showSynthStatus(const char* text) {
  return [text](TessalyDAWStateBase& s) { s.synthStatus = text; };
}
void clearSynthStatus(TessalyDAWStateBase& s) {
  s.synthStatus.clear();
}

}  // namespace

// Everything the worker needs is captured by value before the suspension, and the workspace is not
// touched after it. Callers can therefore await this first and check afterwards whether the
// workspace still exists.
QCoro::Task<QByteArray> DawAudioController::renderSynthWav() {
  const TessalyDAWStateBase& s = workspace_.base;
  const NoteList notes = s.rawNotes();  // shares the notes; edits meanwhile clone what they change
  const SynthSettings settings = s.synthSettings;
  const double duration = s.songDuration;
  const auto render = [notes, settings, duration] {
    return asByteArray(audio::renderNotesToWavBytes(notes, settings, duration));
  };
  QFuture<QByteArray> rendering = QtConcurrent::run(render);
  auto wav = co_await rendering;
  co_return wav;
}

// Renders the notes, swaps the new audio in as the synth voice and puts the transport back as it
// was. With no notes it returns before touching playback.
QCoro::Task<> DawAudioController::loadSynthSource() {
  TessalyDAWStateBase& s = workspace_.base;
  if (s.rawNotes().empty()) co_return;
  BusyFlag busy(workspace_, &TessalyDAWStateBase::isSynthBusy, showSynthStatus("Synthesizing note data..."),
                clearSynthStatus);
  // Remembered before pausing, because it decides at the end whether playback resumes, even when
  // the load failed.
  const bool wasPlaying = s.isPlaying;
  if (wasPlaying) pauseAllPlayers();
  QPointer<TessalyDAWState> alive(&workspace_);

  const QByteArray wav = co_await renderSynthWav();
  if (!alive) co_return;
  audio::AudioEngine& engine = workspace_.engine();
  // The old voice stops before the new audio is decoded, but its source is freed only once the new
  // source exists, so a failed decode leaves synthSource naming a source that is still loaded.
  if (valid(s.synthHandle)) engine.stop(*s.synthHandle);
  const QString name = QStringLiteral("synth_layer");
  const auto source = co_await loadFromMemory(name, wav);
  if (!alive) co_return;
  std::string failure;
  if (!source.ok()) {
    failure = source.error();
  } else {
    if (workspace_.synthSource) engine.freeSource(*workspace_.synthSource);
    workspace_.synthSource = *source;
    // Starts paused so that nothing sounds from the beginning of the layer before the seek below
    // brings it to the playhead.
    const auto voice = engine.play(*source, /*paused=*/true);
    if (!voice.ok()) {
      failure = voice.error();
    } else {
      s.synthHandle = *voice;
      engine.setPause(*voice, true);
      const ChannelState& state = s.getChannelState("synth");
      engine.setVolume(*voice, state.isMuted ? 0.f : static_cast<float>(state.volume));
      engine.setPan(*voice, static_cast<float>(state.pan));
    }
  }
  if (!failure.empty()) {
    workspace_.logToSupabase("Synth layer load failed: " + QString::fromStdString(failure));
    // Taking the key out keeps refreshSynthLayerIfActive from rendering the layer again until
    // something makes "synth" active once more.
    s.activeSources.erase("synth");
  }
  // Released by hand because the flag would otherwise live until the coroutine ends, which
  // includes the wait for playback to start.
  busy.release();
  seekAllPlayers(s.playheadTime);
  if (wasPlaying)
    co_await playAllPlayers();
  else
    pauseAllPlayers();
}

// Rendering is costly, so nothing is done while the synth layer is not among the active sources.
QCoro::Task<> DawAudioController::refreshSynthLayerIfActive() {
  if (workspace_.base.activeSources.contains("synth")) co_await loadSynthSource();
}

// "take.mp3" gives "take_synth"; when no file name is left, a project called "Demo" gives
// "Demo_synth". The extension is passed to the save dialog separately.
QString synthExportName(const std::string& originalFileName, const std::string& projectName) {
  std::string base = withoutLastExtension(originalFileName);
  if (base.empty()) base = projectName;
  return QString::fromStdString(base + "_synth");
}

// Renders afresh instead of reusing the loaded synth voice, and leaves the transport alone. The
// busy flag is held until the function returns, so it also covers the time the save dialog is
// open.
QCoro::Task<> DawAudioController::exportSynthAudio(Dialogs& dialogs) {
  TessalyDAWStateBase& s = workspace_.base;
  if (s.rawNotes().empty()) co_return;
  const BusyFlag busy(workspace_, &TessalyDAWStateBase::isSynthBusy,
                      showSynthStatus("Rendering synth audio..."), clearSynthStatus);
  QPointer<TessalyDAWState> alive(&workspace_);
  const QByteArray wav = co_await renderSynthWav();
  if (!alive) co_return;
  const QString suggested = synthExportName(s.originalFileName, s.projectName);
  const QString extension = QStringLiteral("wav");
  const QString mimeType = QStringLiteral("audio/wav");
  const auto outcome = co_await dialogs.saveBytes(suggested, extension, mimeType, wav);
  // The dialog can stay open for long, so the workspace is checked again before the outcome is
  // shown on it.
  if (!alive) co_return;
  // An error text takes precedence; without one, a path means the file was written and no path
  // means the user cancelled.
  if (!outcome.error.isEmpty())
    workspace_.showSaveConfirmation("Synth export failed: " + outcome.error);
  else
    workspace_.showSaveConfirmation(outcome.path ? QStringLiteral("Synth audio exported as WAV.")
                                                 : QStringLiteral("Export cancelled."));
}

}  // namespace tessaly
