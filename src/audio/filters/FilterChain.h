#pragma once
// The filters that a source or the output bus carries.
//
// FilterSetup says which kinds are on, in the order they were switched on, and
// holds the parameter values set for the source (or the bus) as a whole.
// FilterChain holds one instance of each kind with its running state; every
// voice has its own chain (so a voice's parameters can differ from its
// source's) and so has the bus. Both are audio-thread only once built; a chain
// allocates its buffers in its constructor.

#include <array>

#include "audio/filters/BiquadFilter.h"
#include "audio/filters/Compressor.h"
#include "audio/filters/FilterParams.h"
#include "audio/filters/Freeverb.h"
#include "audio/filters/WaveShaper.h"

namespace tessaly::audio {

struct FilterSetup {
  std::array<FilterKind, kFilterKindCount> order{};
  int activeCount = 0;
  std::array<FilterParamValues, kFilterKindCount> params{
      defaultFilterParams(FilterKind::freeverb), defaultFilterParams(FilterKind::biquad),
      defaultFilterParams(FilterKind::waveShaper), defaultFilterParams(FilterKind::compressor)};

  bool isActive(FilterKind kind) const;
  // Both return false when nothing changed.
  bool activate(FilterKind kind);
  bool deactivate(FilterKind kind);
  FilterParamValues& paramsOf(FilterKind kind) { return params[static_cast<size_t>(kind)]; }
  const FilterParamValues& paramsOf(FilterKind kind) const { return params[static_cast<size_t>(kind)]; }
};

class FilterChain {
 public:
  explicit FilterChain(int sampleRate);

  // Clears every filter's state and takes the setup's values at once.
  void restart(const FilterSetup& setup);
  // Clears one filter's state and takes `values` at once (a filter switched on).
  void restartFilter(FilterKind kind, const FilterParamValues& values);
  // Glides to the new value.
  void setParameter(FilterKind kind, int index, float value);
  // Stereo interleaved, in place, through the setup's active filters in order.
  void process(const FilterSetup& setup, float* stereo, int frames);

 private:
  Freeverb freeverb_;
  BiquadFilter biquad_;
  WaveShaper waveShaper_;
  Compressor compressor_;
};

}  // namespace tessaly::audio
