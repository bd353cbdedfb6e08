#pragma once
// Wave shaper after Bram de Jong's distortion curve: with k = 2a / (1 − a)
// for an amount a in −1..1, y = (1 + k) x / (1 + k |x|). Amount 0 passes the
// signal unchanged, positive amounts saturate (adding odd harmonics), negative
// ones expand. The amount is held within ±0.99 so the curve stays finite.
//
// The output is dry × (1 − wet) + wet × shaped. Audio thread only.

#include "audio/filters/FilterParams.h"
#include "audio/filters/SmoothedValue.h"

namespace tessaly::audio {

class WaveShaper {
 public:
  explicit WaveShaper(int sampleRate);

  void reset() {}
  void setParameter(int index, float value);
  void snapParameters(const FilterParamValues& values);
  void process(float* stereo, int frames);

  static float shape(float x, float amount);

 private:
  SmoothedValue wet_, amount_;
};

}  // namespace tessaly::audio
