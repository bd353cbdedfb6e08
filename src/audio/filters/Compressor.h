#pragma once
// Feed-forward compressor after Giannoulis, Massberg and Reiss ("Digital
// dynamic range compressor design", 2012): the louder channel's peak level in
// dB feeds a soft-knee gain computer; the gain reduction is smoothed with
// separate attack and release times (branching one-pole in the dB domain) and
// applied to both channels, so the stereo image stays put.
//
// Our choices for what the mixer does not set: a 6 dB knee, 10 ms attack,
// 100 ms release and no make-up gain (the mixer raises the voice volume
// instead). All four are parameters (FilterParams.h).
//
// The gain is worked out once per 8 samples from their peak and ramped
// linearly across them, which costs an eighth of a per-sample detector and
// sounds the same at these time constants.
//
// The output is dry × (1 − wet) + wet × compressed. Audio thread only.

#include "audio/filters/FilterParams.h"
#include "audio/filters/SmoothedValue.h"

namespace tessaly::audio {

class Compressor {
 public:
  explicit Compressor(int sampleRate);

  void reset() {
    gainDb_ = 0.f;
    fresh_ = true;
  }
  void setParameter(int index, float value);
  void snapParameters(const FilterParamValues& values);
  void process(float* stereo, int frames);

  // The static curve: the gain change in dB (≤ 0) for an input level in dB.
  static float gainComputerDb(float levelDb, float thresholdDb, float ratio, float kneeDb);

 private:
  float timeCoefficient(float milliseconds) const;

  double sampleRate_;
  SmoothedValue wet_, threshold_, ratio_;
  float kneeDb_ = 6.f;
  float makeUpDb_ = 0.f;
  float attackCoefficient_ = 0.f;
  float releaseCoefficient_ = 0.f;
  float gainDb_ = 0.f;  // smoothed gain change
  float gain_ = 1.f;    // linear gain reached at the end of the last piece
  bool fresh_ = true;   // no piece yet: start the ramp at the first gain
  static constexpr int kControlStride = 8;
};

}  // namespace tessaly::audio
