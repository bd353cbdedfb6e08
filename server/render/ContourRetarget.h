#pragma once
// Vibrato and drift re-scaling of one note. The note's measured pitch
// contour is split around its mean into drift (the slow part, a moving
// average over about one vibrato cycle) and vibrato (the rest); the target
// contour is drift × driftScale + vibrato × vibratoScale. The difference is
// applied by varispeed: the note is read at a speed that follows the
// correction, which moves the pitch exactly and, as the correction averages
// to about zero, keeps the note's length. Caller's thread.

#include <cstdint>
#include <vector>

#include "audio/decode/AudioDecoder.h"

namespace tessaly::server::render {

// Cents to add to the note at each analysis frame (0 where it is unvoiced).
struct PitchCorrection {
  double hopSeconds = 0.0;
  std::vector<double> cents;
  // Linear between frames; 0 outside them.
  double centsAt(double seconds) const;
  bool isEmpty() const { return cents.empty(); }
};

// Measures frames [begin, begin + frames) of `audio` and returns the
// correction that re-scales its vibrato and drift. Empty when the note has
// no voiced frames.
PitchCorrection contourCorrection(const audio::DecodedAudio& audio, std::int64_t begin, std::int64_t frames,
                                  double vibratoScale, double driftScale);

// `frames` frames (interleaved) read from `audio` starting at `begin` at the
// speed 2^(correction / 1200); reading may run past the note into the audio
// that follows it, and past the end of the audio as silence.
std::vector<float> varispeed(const audio::DecodedAudio& audio, std::int64_t begin, std::int64_t frames,
                             const PitchCorrection& correction);

}  // namespace tessaly::server::render
