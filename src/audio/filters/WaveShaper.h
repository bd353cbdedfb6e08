#pragma once
// Wave shaper after Bram de Jong's distortion curve: with k = 2a / (1 − a)
// for an amount a in −1..1, y = (1 + k) x / (1 + k |x|). Amount 0 passes the
// signal unchanged, positive amounts saturate (adding odd harmonics), negative
// ones expand. The amount is held within ±0.99 so the curve stays finite.
//
// The output is dry × (1 − wet) + wet × shaped. Audio thread only.

#include <algorithm>
#include <cmath>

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

  static float shape(float x, float amount) {
    const float a = std::clamp(amount, -0.99f, 0.99f);
    const float k = 2.f * a / (1.f - a);
    // Negative amounts expand; the floor keeps loud input from dividing by zero.
    return (1.f + k) * x / std::max(0.01f, 1.f + k * std::fabs(x));
  }

 private:
  SmoothedValue wet_, amount_;
};

}  // namespace tessaly::audio
