#pragma once
// What a mixer strip's effect slots mean for the filters: the one mapping
// from a ChannelState to filter switches and parameter values, used by the
// workstation (as engine commands on a stem's source and voice, or on the
// output bus) and by the server's offline mix (as a FilterSetup it processes
// itself). Pure functions, any thread.

#include <vector>

#include "audio/filters/FilterChain.h"
#include "core/records/ChannelState.h"

namespace tessaly::audio {

// One engine command of a strip's effects.
struct FilterStep {
  enum class Action { activate, deactivate, set };
  Action action = Action::set;
  FilterKind kind = FilterKind::freeverb;
  int parameter = 0;       // set only
  float value = 0.f;       // set only
  bool voiceOnly = false;  // set only: for the stem's voice, not its source
};

// The steps of one effect (present or absent). An effect's steps all run;
// the first failure among them ends the strip's update after that effect.
using FilterStepGroup = std::vector<FilterStep>;

// A stem strip: Reverb, EQ, Overdrive, Compressor, in this order. "activate"
// switches the filter on for the source when it is off; "deactivate" switches
// it off when on; "set" goes to the source (unless voiceOnly) and to the voice.
std::vector<FilterStepGroup> stemFilterSteps(const ChannelState& state);

// The "master" strip on the output bus: Reverb, EQ, Compressor (there is no
// master overdrive). The bus volume is masterOutputVolume (core mixing rules).
std::vector<FilterStepGroup> masterFilterSteps(const ChannelState& state);

// The filters a stem source carries from its load: switched on in this order,
// each silent (wet 0, wave-shaper amount 0) until the strip says otherwise.
inline constexpr std::array<FilterKind, kFilterKindCount> kStemPreloadOrder{
    FilterKind::freeverb, FilterKind::compressor, FilterKind::biquad, FilterKind::waveShaper};
FilterSetup preloadedStemFilters();

// Applies one step to a setup as the engine does: an out-of-range value is
// refused and the previous value stays. Voice-only values are applied too
// (the setup stands for what the stem's voice hears).
void applyFilterStep(FilterSetup& setup, const FilterStep& step);

// What a stem's voice hears after its load and its strip's update, and what
// the output bus carries for the "master" strip (the bus starts with nothing on).
FilterSetup stemVoiceFilters(const ChannelState& state);
FilterSetup masterBusFilters(const ChannelState& master);

}  // namespace tessaly::audio
