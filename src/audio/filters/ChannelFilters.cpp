/*
 * Translates a channel strip's state into groups of filter steps, and folds such steps into a
 * FilterSetup. stemFilterSteps() and masterFilterSteps() decide what each plugin means for its
 * strip; stemVoiceFilters() and masterBusFilters() run the same steps through applyFilterStep(),
 * so both forms follow one set of rules. The stem's steps build on the setup from
 * preloadedStemFilters(), while the master's steps activate the filters they use.
 */
#include "audio/filters/ChannelFilters.h"

#include <algorithm>

#include "core/mixing/MixingRules.h"

namespace tessaly::audio {
namespace {

namespace fv = freeverb_param;
namespace bq = biquad_param;
namespace ws = waveshaper_param;
namespace cp = compressor_param;

FilterStep activate(FilterKind kind) {
  return {FilterStep::Action::activate, kind, 0, 0.f, false};
}
FilterStep deactivate(FilterKind kind) {
  return {FilterStep::Action::deactivate, kind, 0, 0.f, false};
}
// A mixer setting the filter cannot take (an EQ slider at the top asks for
// 20 kHz, the biquad goes to 16 kHz; the ratio knob reaches 20:1, the
// compressor 10:1) is sent as the nearest value it can take: the engine
// would refuse it and keep the old value, which is nowhere near.
FilterStep set(FilterKind kind, int parameter, double value, bool voiceOnly = false) {
  float v = static_cast<float>(value);
  // A parameter without a known range passes unclamped here, and applyFilterStep() later drops it.
  if (const FilterParamRange* range = findFilterParam(kind, parameter))
    v = std::clamp(v, range->min, range->max);
  return {FilterStep::Action::set, kind, parameter, v, voiceOnly};
}

// A low-pass at the slider's cutoff, as both strips use it.
FilterStepGroup eqOn(const ChannelState& state) {
  // Type 0 is the low-pass, and the resonance is its Q: 3 raises the level at the cutoff
  // threefold, about 9.5 dB.
  return {activate(FilterKind::biquad), set(FilterKind::biquad, bq::wet, 1),
          set(FilterKind::biquad, bq::type, 0), set(FilterKind::biquad, bq::resonance, 3),
          set(FilterKind::biquad, bq::frequency, sliderToFrequency(state.eqCutoff))};
}

}  // namespace

// An absent plugin yields steps too, so that applying the list also undoes an earlier state.
// Reverb, EQ and compressor are turned off by a wet of 0, the overdrive by deactivating its
// filter. Reverb and compressor have no activate step and so depend on being active beforehand.
std::vector<FilterStepGroup> stemFilterSteps(const ChannelState& state) {
  std::vector<FilterStepGroup> groups;
  if (state.hasPlugin("Reverb"))
    groups.push_back({set(FilterKind::freeverb, fv::wet, stemReverbWet(state)),
                      set(FilterKind::freeverb, fv::roomSize, state.reverbRoomSize)});
  else
    groups.push_back({set(FilterKind::freeverb, fv::wet, 0)});
  groups.push_back(state.hasPlugin("EQ") ? eqOn(state)
                                         : FilterStepGroup{set(FilterKind::biquad, bq::wet, 0)});
  if (state.hasPlugin("Overdrive"))
    groups.push_back(
        {activate(FilterKind::waveShaper), set(FilterKind::waveShaper, ws::amount, state.overdriveAmount)});
  else
    groups.push_back({deactivate(FilterKind::waveShaper)});
  // The source takes only the compressor's wet; threshold and ratio are the voice's.
  if (state.hasPlugin("Compressor"))
    groups.push_back({set(FilterKind::compressor, cp::wet, 1),
                      set(FilterKind::compressor, cp::threshold, state.compressorThreshold, true),
                      set(FilterKind::compressor, cp::ratio, state.compressorRatio, true)});
  else
    groups.push_back({set(FilterKind::compressor, cp::wet, 0)});
  return groups;
}

// Overdrive has no counterpart here, so a master with that plugin gets no step for it. Threshold
// and ratio are not marked voice-only, unlike in the stem's steps.
std::vector<FilterStepGroup> masterFilterSteps(const ChannelState& state) {
  std::vector<FilterStepGroup> groups;
  if (state.hasPlugin("Reverb"))
    groups.push_back({activate(FilterKind::freeverb), set(FilterKind::freeverb, fv::wet, state.reverbMix),
                      set(FilterKind::freeverb, fv::roomSize, state.reverbRoomSize)});
  else
    groups.push_back({set(FilterKind::freeverb, fv::wet, 0)});
  groups.push_back(state.hasPlugin("EQ") ? eqOn(state)
                                         : FilterStepGroup{set(FilterKind::biquad, bq::wet, 0)});
  if (state.hasPlugin("Compressor"))
    groups.push_back({activate(FilterKind::compressor), set(FilterKind::compressor, cp::wet, 1),
                      set(FilterKind::compressor, cp::threshold, state.compressorThreshold),
                      set(FilterKind::compressor, cp::ratio, state.compressorRatio)});
  else
    groups.push_back({set(FilterKind::compressor, cp::wet, 0)});
  return groups;
}

// Activates first and sets the resting values afterwards: a wet of 0 for three filters, an amount
// of 0 for the wave shaper.
FilterSetup preloadedStemFilters() {
  FilterSetup setup;
  for (FilterKind kind : kStemPreloadOrder) setup.activate(kind);
  applyFilterStep(setup, set(FilterKind::freeverb, fv::wet, 0));
  applyFilterStep(setup, set(FilterKind::compressor, cp::wet, 0));
  applyFilterStep(setup, set(FilterKind::biquad, bq::wet, 0));
  applyFilterStep(setup, set(FilterKind::waveShaper, ws::amount, 0));
  return setup;
}

// Applies one step to a stored setup. voiceOnly is not looked at, so voice-only thresholds and
// ratios land in the setup as well.
void applyFilterStep(FilterSetup& setup, const FilterStep& step) {
  switch (step.action) {
    case FilterStep::Action::activate:
      setup.activate(step.kind);
      return;
    case FilterStep::Action::deactivate:
      setup.deactivate(step.kind);
      return;
    case FilterStep::Action::set:
      break;
  }
  const FilterParamRange* range = findFilterParam(step.kind, step.parameter);
  // The negated test also drops NaN, for which both comparisons are false.
  if (!range || !(step.value >= range->min && step.value <= range->max)) return;
  setup.paramsOf(step.kind)[static_cast<size_t>(step.parameter)] = step.value;
}

FilterSetup stemVoiceFilters(const ChannelState& state) {
  FilterSetup setup = preloadedStemFilters();
  // The steps come after the preload and override it. With no plugins, reverb, EQ and compressor
  // stay at wet 0 and the wave shaper is deactivated.
  for (const auto& group : stemFilterSteps(state))
    for (const auto& step : group) applyFilterStep(setup, step);
  return setup;
}

FilterSetup masterBusFilters(const ChannelState& master) {
  FilterSetup setup;
  for (const auto& group : masterFilterSteps(master))
    for (const auto& step : group) applyFilterStep(setup, step);
  return setup;
}

}  // namespace tessaly::audio
