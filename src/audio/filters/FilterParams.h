#pragma once
// Parameter numbers, ranges and defaults of the four filters. A value outside
// its range is refused by the engine (it logs a warning and keeps the old
// value).
//
//   Freeverb     0 wet (0..1, 1)      1 freeze (0..1, 0)   2 room size (0..1, 0.5)
//                3 damping (0..1, 0.5) 4 stereo width (0..1, 1)
//   biquad       0 wet (0..1, 1)      1 type (0 low-pass, 1 high-pass, 2 band-pass; 0)
//                2 frequency (10..16000 Hz, 1000)  3 resonance, the Q (0.1..20, 2)
//   wave shaper  0 wet (0..1, 1)      1 amount (-1..1, 0)
//   compressor   0 wet (0..1, 1)      1 threshold (-80..0 dB, -24)
//                2 attack (0.1..1000 ms, 10)   3 release (1..5000 ms, 100)
//                4 ratio (1..10, 3.5) 5 knee width (0..24 dB, 6)
//                6 make-up gain (0..40 dB, 0)
//
// The compressor's make-up defaults to 0 dB because the mixer applies its
// own make-up through the voice volume.

#include <array>
#include <optional>
#include <span>

#include "audio/engine/EngineTypes.h"

namespace tessaly::audio {

struct FilterParamRange {
  int index;
  const char* name;
  float min;
  float max;
  float defaultValue;
};

std::span<const FilterParamRange> filterParamRanges(FilterKind kind);
const FilterParamRange* findFilterParam(FilterKind kind, int index);

// One filter's parameter values, by parameter number.
using FilterParamValues = std::array<float, kMaxFilterParams>;
FilterParamValues defaultFilterParams(FilterKind kind);

namespace freeverb_param {
inline constexpr int wet = 0, freeze = 1, roomSize = 2, damping = 3, width = 4;
}
namespace biquad_param {
inline constexpr int wet = 0, type = 1, frequency = 2, resonance = 3;
}
namespace waveshaper_param {
inline constexpr int wet = 0, amount = 1;
}
namespace compressor_param {
inline constexpr int wet = 0, threshold = 1, attack = 2, release = 3, ratio = 4, knee = 5, makeUp = 6;
}

}  // namespace tessaly::audio
