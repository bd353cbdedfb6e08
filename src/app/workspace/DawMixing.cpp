// The mixing half of DawAudioController: mixer states to voice gains and
// engine filters.

#include <QPointer>

#include "app/workspace/DawAudioController.h"
#include "app/workspace/TessalyDAWState.h"
#include "audio/filters/FilterParams.h"
#include "core/mixing/MixingRules.h"

namespace tessaly {

using audio::FilterKind;
using audio::SourceId;
using audio::Status;
using audio::VoiceHandle;
namespace fv = audio::freeverb_param;
namespace bq = audio::biquad_param;
namespace ws = audio::waveshaper_param;
namespace cp = audio::compressor_param;

namespace {

// The first failure of a chain of engine calls ends the chain. A value the
// engine refuses as out of range is not a failure: it keeps the old value.
class Steps {
 public:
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

void DawAudioController::updateStemVolume(const std::string& stem) {
  const VoiceHandle* voice = workspace_.base.stemHandles.find(stem);
  if (!voice || !valid(*voice)) return;
  workspace_.engine().setVolume(*voice, f(stemVoiceVolume(stem, getEffectiveVolume(stem))));
}

void DawAudioController::refreshAllVolumes() {
  TessalyDAWStateBase& s = workspace_.base;
  audio::AudioEngine& engine = workspace_.engine();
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

QCoro::Task<> DawAudioController::reviveOriginalMix() {
  TessalyDAWStateBase& s = workspace_.base;
  const std::string& name = s.originalFileName;
  const auto dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? "wav" : name.substr(dot + 1);
  const SharedBytes bytes = s.originalMixBytes;
  QPointer<TessalyDAWState> alive(&workspace_);
  const QByteArray data(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size()));
  const QString sourceName = QString::fromStdString("master_revived." + ext);
  const auto source = co_await loadFromMemory(sourceName, data);
  if (!alive) co_return;
  if (!source.ok()) {
    workspace_.logToSupabase("Original mix revival failed: " + QString::fromStdString(source.error()),
                             QStringLiteral("ERROR"));
    co_return;
  }
  audio::AudioEngine& engine = workspace_.engine();
  workspace_.originalMixSource = *source;
  const auto voice = engine.play(*source, /*paused=*/!s.isPlaying);
  if (!voice.ok()) co_return;
  s.originalMixHandle = *voice;
  engine.seek(*voice, std::trunc(s.playheadTime * 1000.0) / 1000.0);
  const ChannelState& state = s.getChannelState("original");
  engine.setVolume(*voice, f(getEffectiveVolume("original")));
  engine.setPan(*voice, f(state.pan));
}

audio::Status DawAudioController::applyPluginsTo(const std::string& stem, SourceId source) {
  TessalyDAWStateBase& s = workspace_.base;
  audio::AudioEngine& engine = workspace_.engine();
  const ChannelState state = s.getChannelState(stem);
  const VoiceHandle* handle = s.stemHandles.find(stem);
  const bool hasVoice = handle && valid(*handle);
  Steps steps;
  // A parameter for the source and, when the stem has a voice, for its voice.
  const auto both = [&](FilterKind kind, int parameter, double value) {
    steps << engine.setSourceFilterParameter(source, kind, parameter, f(value));
    if (hasVoice) steps << engine.setVoiceFilterParameter(*handle, kind, parameter, f(value));
  };
  const auto activate = [&](FilterKind kind) {
    const auto active = engine.isSourceFilterActive(source, kind);
    steps << active;
    if (active.ok() && !*active) steps << engine.activateSourceFilter(source, kind);
  };

  if (state.hasPlugin("Reverb")) {
    both(FilterKind::freeverb, fv::wet, stemReverbWet(state));
    both(FilterKind::freeverb, fv::roomSize, state.reverbRoomSize);
  } else {
    both(FilterKind::freeverb, fv::wet, 0);
  }
  if (!steps.ok()) return Error{steps.error()};

  if (state.hasPlugin("EQ")) {
    activate(FilterKind::biquad);
    both(FilterKind::biquad, bq::wet, 1);
    both(FilterKind::biquad, bq::type, 0);
    both(FilterKind::biquad, bq::resonance, 3);
    both(FilterKind::biquad, bq::frequency, sliderToFrequency(state.eqCutoff));
  } else {
    both(FilterKind::biquad, bq::wet, 0);
  }
  if (!steps.ok()) return Error{steps.error()};

  if (state.hasPlugin("Overdrive")) {
    activate(FilterKind::waveShaper);
    both(FilterKind::waveShaper, ws::amount, state.overdriveAmount);
  } else {
    const auto active = engine.isSourceFilterActive(source, FilterKind::waveShaper);
    steps << active;
    if (active.ok() && *active) steps << engine.deactivateSourceFilter(source, FilterKind::waveShaper);
  }
  if (!steps.ok()) return Error{steps.error()};

  if (state.hasPlugin("Compressor")) {
    steps << engine.setSourceFilterParameter(source, FilterKind::compressor, cp::wet, 1);
    if (hasVoice) {
      steps << engine.setVoiceFilterParameter(*handle, FilterKind::compressor, cp::wet, 1);
      steps << engine.setVoiceFilterParameter(*handle, FilterKind::compressor, cp::threshold,
                                              f(state.compressorThreshold));
      steps << engine.setVoiceFilterParameter(*handle, FilterKind::compressor, cp::ratio,
                                              f(state.compressorRatio));
    }
  } else {
    both(FilterKind::compressor, cp::wet, 0);
  }
  if (!steps.ok()) return Error{steps.error()};

  if (hasVoice) updateStemVolume(stem);
  return audio::okStatus();
}

void DawAudioController::applyStemPlugins(const std::string& stem) {
  const SourceId* source = workspace_.stemSources.find(stem);
  if (!source) return;
  if (const auto applied = applyPluginsTo(stem, *source); !applied.ok())
    workspace_.logToSupabase("Stem DSP update failed for " + QString::fromStdString(stem) + ": " +
                                 QString::fromStdString(applied.error()),
                             QStringLiteral("ERROR"));
}

audio::Status DawAudioController::applyMasterPluginsOrFail() {
  audio::AudioEngine& engine = workspace_.engine();
  const ChannelState master = workspace_.base.getChannelState("master");
  Steps steps;
  const auto activate = [&](FilterKind kind) {
    const auto active = engine.isGlobalFilterActive(kind);
    steps << active;
    if (active.ok() && !*active) steps << engine.activateGlobalFilter(kind);
  };
  const auto set = [&](FilterKind kind, int parameter, double value) {
    steps << engine.setGlobalFilterParameter(kind, parameter, f(value));
  };

  if (master.hasPlugin("Reverb")) {
    activate(FilterKind::freeverb);
    set(FilterKind::freeverb, fv::wet, master.reverbMix);
    set(FilterKind::freeverb, fv::roomSize, master.reverbRoomSize);
  } else {
    set(FilterKind::freeverb, fv::wet, 0);
  }
  if (!steps.ok()) return Error{steps.error()};
  if (master.hasPlugin("EQ")) {
    activate(FilterKind::biquad);
    set(FilterKind::biquad, bq::wet, 1);
    set(FilterKind::biquad, bq::type, 0);
    set(FilterKind::biquad, bq::resonance, 3);
    set(FilterKind::biquad, bq::frequency, sliderToFrequency(master.eqCutoff));
  } else {
    set(FilterKind::biquad, bq::wet, 0);
  }
  if (!steps.ok()) return Error{steps.error()};
  if (master.hasPlugin("Compressor")) {
    activate(FilterKind::compressor);
    set(FilterKind::compressor, cp::wet, 1);
    set(FilterKind::compressor, cp::threshold, master.compressorThreshold);
    set(FilterKind::compressor, cp::ratio, master.compressorRatio);
  } else {
    set(FilterKind::compressor, cp::wet, 0);
  }
  steps << engine.setGlobalVolume(f(masterOutputVolume(master)));
  if (!steps.ok()) return Error{steps.error()};
  return audio::okStatus();
}

void DawAudioController::applyMasterPlugins() {
  if (const auto applied = applyMasterPluginsOrFail(); !applied.ok())
    workspace_.logToSupabase("Master DSP update failed: " + QString::fromStdString(applied.error()),
                             QStringLiteral("ERROR"));
}

}  // namespace tessaly
