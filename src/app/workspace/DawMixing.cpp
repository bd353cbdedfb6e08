// The mixing half of DawAudioController: mixer states to voice gains and
// engine filters.

#include <QPointer>

#include "app/workspace/DawAudioController.h"
#include "app/workspace/TessalyDAWState.h"
#include "audio/filters/ChannelFilters.h"
#include "core/mixing/MixingRules.h"

namespace tessaly {

using audio::SourceId;
using audio::Status;
using audio::VoiceHandle;

namespace {

// The first failure of a chain of engine calls ends the chain. A value the
// engine refuses as out of range is not a failure: it keeps the old value.
class Steps {
 public:
  // Each operand has already run by the time it arrives here, so the rest of a chain still reaches
  // the engine; only the first error text is kept. Callers stop a sequence by checking ok()
  // between groups of calls.
  template <class R>
  Steps& operator<<(const R& result) {
    if (error_.empty() && !result.ok()) error_ = result.error();
    return *this;
  }
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  std::string error_;
};

float f(double v) {
  return static_cast<float>(v);
}

}  // namespace

double DawAudioController::getEffectiveVolume(const std::string& stem) {
  return workspace_.base.getEffectiveVolume(stem);
}

// Does nothing when the stem has no voice or its handle is no longer valid, so it can be called
// for a stem that has not been loaded.
void DawAudioController::updateStemVolume(const std::string& stem) {
  const VoiceHandle* voice = workspace_.base.stemHandles.find(stem);
  if (!voice || !valid(*voice)) return;
  workspace_.engine().setVolume(*voice, f(stemVoiceVolume(stem, getEffectiveVolume(stem))));
}

// Sets the gain of the original mix, the synth and the stems in one pass. Voices that are muted
// are still written to, because a running voice keeps its old gain until the engine is told
// otherwise.
void DawAudioController::refreshAllVolumes() {
  TessalyDAWStateBase& s = workspace_.base;
  audio::AudioEngine& engine = workspace_.engine();
  // An unmuted original mix with bytes in memory must be audible: a live voice just gets its gain,
  // and a missing one is rebuilt from those bytes.
  if (s.originalMixBytes && !s.getChannelState("original").isMuted) {
    s.activeSources.insert("original");
    if (valid(s.originalMixHandle))
      engine.setVolume(*s.originalMixHandle, f(getEffectiveVolume("original")));
    else
      reviveOriginalMix();  // completes after the load
  } else if (valid(s.originalMixHandle)) {
    engine.setVolume(*s.originalMixHandle, f(getEffectiveVolume("original")));
  }
  if (valid(s.synthHandle)) engine.setVolume(*s.synthHandle, f(getEffectiveVolume("synth")));
  for (const auto& [stem, voice] : s.stemHandles)
    if (valid(voice)) engine.setVolume(voice, f(stemVoiceVolume(stem, getEffectiveVolume(stem))));
}

// Rebuilds the original mix voice from the bytes in memory. refreshAllVolumes starts it without
// awaiting it, so nobody receives a result: a failed load is logged here, and volume and pan are
// set here too, once the voice exists.
QCoro::Task<> DawAudioController::reviveOriginalMix() {
  TessalyDAWStateBase& s = workspace_.base;
  const std::string& name = s.originalFileName;
  // The text after the last dot becomes the extension of the source name: "song.take2.mp3" gives
  // "master_revived.mp3", and a name without a dot gives "master_revived.wav".
  const auto dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? "wav" : name.substr(dot + 1);
  const SharedBytes bytes = s.originalMixBytes;
  QPointer<TessalyDAWState> alive(&workspace_);
  const QByteArray data(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size()));
  const QString sourceName = QString::fromStdString("master_revived." + ext);
  const auto source = co_await loadFromMemory(sourceName, data);
  // The workspace owns this controller, so when it was destroyed during the load, `this` and `s`
  // are gone as well. Nothing but locals may be touched before this check.
  if (!alive) co_return;
  if (!source.ok()) {
    workspace_.logToSupabase("Original mix revival failed: " + QString::fromStdString(source.error()),
                             QStringLiteral("ERROR"));
    co_return;
  }
  audio::AudioEngine& engine = workspace_.engine();
  workspace_.originalMixSource = *source;
  // The transport state is read after the load, so the voice joins playback that began or stopped
  // in the meantime.
  const auto voice = engine.play(*source, /*paused=*/!s.isPlaying);
  if (!voice.ok()) co_return;
  s.originalMixHandle = *voice;
  // The position is cut to whole milliseconds: a playhead of 12.3456 s becomes 12345 ms, so the
  // voice seeks to 12.345 s.
  engine.seek(*voice, std::trunc(s.playheadTime * 1000.0) / 1000.0);
  const ChannelState& state = s.getChannelState("original");
  engine.setVolume(*voice, f(getEffectiveVolume("original")));
  engine.setPan(*voice, f(state.pan));
}

// Turns the stem's mixer state into filter steps and runs them on its source and, for parameter
// values, on its live voice. Returns the first engine error, leaving the later effects unapplied.
audio::Status DawAudioController::applyPluginsTo(const std::string& stem, SourceId source) {
  TessalyDAWStateBase& s = workspace_.base;
  audio::AudioEngine& engine = workspace_.engine();
  const ChannelState state = s.getChannelState(stem);
  const VoiceHandle* handle = s.stemHandles.find(stem);
  const bool hasVoice = handle && valid(*handle);
  Steps steps;
  // A value goes to the source and, when the stem has a voice, to its voice.
  const auto run = [&](const audio::FilterStep& step) {
    if (step.action == audio::FilterStep::Action::set) {
      // A voice-only step leaves the source alone, so without a live voice it has no effect.
      if (!step.voiceOnly)
        steps << engine.setSourceFilterParameter(source, step.kind, step.parameter, step.value);
      if (hasVoice) steps << engine.setVoiceFilterParameter(*handle, step.kind, step.parameter, step.value);
      return;
    }
    const bool wantOn = step.action == audio::FilterStep::Action::activate;
    // Switching happens only when the filter's present state differs from the wanted one, so
    // calling this again with the same settings does not activate a filter twice.
    const auto active = engine.isSourceFilterActive(source, step.kind);
    steps << active;
    if (!active.ok() || *active == wantOn) return;
    if (wantOn)
      steps << engine.activateSourceFilter(source, step.kind);
    else
      steps << engine.deactivateSourceFilter(source, step.kind);
  };
  for (const auto& effect : audio::stemFilterSteps(state)) {
    for (const auto& step : effect) run(step);
    // Checked once per effect: the remaining steps of a failing effect still run, but the next
    // effect does not start.
    if (!steps.ok()) return Error{steps.error()};
  }

  if (hasVoice) updateStemVolume(stem);
  return audio::okStatus();
}

// Needs a loaded source, not a voice: the filters of a stem without a voice are still set on its
// source. A failure is only logged, so callers need not handle one.
void DawAudioController::applyStemPlugins(const std::string& stem) {
  const SourceId* source = workspace_.stemSources.find(stem);
  if (!source) return;
  if (const auto applied = applyPluginsTo(stem, *source); !applied.ok())
    workspace_.logToSupabase("Stem DSP update failed for " + QString::fromStdString(stem) + ": " +
                                 QString::fromStdString(applied.error()),
                             QStringLiteral("ERROR"));
}

// The counterpart of applyPluginsTo for the whole output, using the engine's global filters. There
// is no deactivation on this path: a step that does not set a value switches its filter on if it
// is off.
audio::Status DawAudioController::applyMasterPluginsOrFail() {
  audio::AudioEngine& engine = workspace_.engine();
  const ChannelState master = workspace_.base.getChannelState("master");
  Steps steps;
  const auto run = [&](const audio::FilterStep& step) {
    if (step.action == audio::FilterStep::Action::set) {
      steps << engine.setGlobalFilterParameter(step.kind, step.parameter, step.value);
      return;
    }
    const auto active = engine.isGlobalFilterActive(step.kind);
    steps << active;
    if (active.ok() && !*active) steps << engine.activateGlobalFilter(step.kind);
  };
  const auto effects = audio::masterFilterSteps(master);
  // The global volume is written only in the last round; with three effects that is i = 2. If an
  // earlier effect fails, the function returns first and the output keeps its previous volume.
  for (std::size_t i = 0; i < effects.size(); ++i) {
    for (const auto& step : effects[i]) run(step);
    // The bus volume follows the last effect (the compressor's make-up) before the check.
    if (i + 1 == effects.size()) steps << engine.setGlobalVolume(f(masterOutputVolume(master)));
    if (!steps.ok()) return Error{steps.error()};
  }
  return audio::okStatus();
}

void DawAudioController::applyMasterPlugins() {
  if (const auto applied = applyMasterPluginsOrFail(); !applied.ok())
    workspace_.logToSupabase("Master DSP update failed: " + QString::fromStdString(applied.error()),
                             QStringLiteral("ERROR"));
}

}  // namespace tessaly
