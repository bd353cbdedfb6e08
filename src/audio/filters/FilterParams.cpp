/*
 * Answers questions about filter parameters from one static table per kind. Ranges and defaults
 * come from the same rows, so a change to a row reaches both the lookup and the default values.
 */
#include "audio/filters/FilterParams.h"

namespace tessaly::audio {

namespace {

// Each row is number, name, minimum, maximum and default. The number is also the slot in
// FilterParamValues, so it must stay below kMaxFilterParams and agree with the constants in the
// header.
constexpr FilterParamRange kFreeverb[] = {
    {0, "wet", 0.f, 1.f, 1.f},      {1, "freeze", 0.f, 1.f, 0.f}, {2, "room size", 0.f, 1.f, 0.5f},
    {3, "damping", 0.f, 1.f, 0.5f}, {4, "width", 0.f, 1.f, 1.f},
};
constexpr FilterParamRange kBiquad[] = {
    {0, "wet", 0.f, 1.f, 1.f},
    {1, "type", 0.f, 2.f, 0.f},
    {2, "frequency", 10.f, 16000.f, 1000.f},
    {3, "resonance", 0.1f, 20.f, 2.f},
};
constexpr FilterParamRange kWaveShaper[] = {
    {0, "wet", 0.f, 1.f, 1.f},
    {1, "amount", -1.f, 1.f, 0.f},
};
constexpr FilterParamRange kCompressor[] = {
    {0, "wet", 0.f, 1.f, 1.f},         {1, "threshold", -80.f, 0.f, -24.f},
    {2, "attack", 0.1f, 1000.f, 10.f}, {3, "release", 1.f, 5000.f, 100.f},
    {4, "ratio", 1.f, 10.f, 3.5f},     {5, "knee", 0.f, 24.f, 6.f},
    {6, "make-up", 0.f, 40.f, 0.f},
};

}  // namespace

const char* filterName(FilterKind kind) {
  switch (kind) {
    case FilterKind::freeverb:
      return "Freeverb";
    case FilterKind::biquad:
      return "biquad resonant";
    case FilterKind::waveShaper:
      return "wave shaper";
    case FilterKind::compressor:
      return "compressor";
  }
  return "unknown filter";
}

// The span points into static tables, so it stays valid for the whole run; an unknown kind gives
// an empty one.
std::span<const FilterParamRange> filterParamRanges(FilterKind kind) {
  switch (kind) {
    case FilterKind::freeverb:
      return kFreeverb;
    case FilterKind::biquad:
      return kBiquad;
    case FilterKind::waveShaper:
      return kWaveShaper;
    case FilterKind::compressor:
      return kCompressor;
  }
  return {};
}

// Null means the filter has no such parameter: for the biquad, 3 finds the resonance and 4 finds
// nothing.
const FilterParamRange* findFilterParam(FilterKind kind, int index) {
  for (const FilterParamRange& param : filterParamRanges(kind)) {
    if (param.index == index) return &param;
  }
  return nullptr;
}

FilterParamValues defaultFilterParams(FilterKind kind) {
  // Slots without a row stay 0; the wave shaper fills only the first two.
  FilterParamValues values{};
  for (const FilterParamRange& param : filterParamRanges(kind))
    values[static_cast<size_t>(param.index)] = param.defaultValue;
  return values;
}

}  // namespace tessaly::audio
