#pragma once
// Resonant biquad after Robert Bristow-Johnson's Audio EQ Cookbook: low-pass,
// high-pass or band-pass (0 dB peak) with the resonance as the filter's Q.
// Frequency and resonance glide; the coefficients follow them every 16
// samples. The frequency is held below 45 % of the sample rate.
//
// The output is dry × (1 − wet) + wet × filtered. Audio thread only, except
// construction.

#include "audio/filters/FilterParams.h"
#include "audio/filters/SmoothedValue.h"

namespace tessaly::audio {

class BiquadFilter {
 public:
  enum class Type { lowPass = 0, highPass = 1, bandPass = 2 };

  explicit BiquadFilter(int sampleRate);

  void reset();
  void setParameter(int index, float value);
  void snapParameters(const FilterParamValues& values);
  void process(float* stereo, int frames);

 private:
  struct Coefficients {
    float b0 = 1.f, b1 = 0.f, b2 = 0.f, a1 = 0.f, a2 = 0.f;
  };
  struct ChannelState {
    float x1 = 0.f, x2 = 0.f, y1 = 0.f, y2 = 0.f;
  };
  void computeCoefficients();
  float filterSample(ChannelState& s, float x) const;

  double sampleRate_;
  Type type_ = Type::lowPass;
  SmoothedValue wet_, frequency_, resonance_;  // frequency and resonance stepped every 16 samples
  Coefficients coefficients_;
  ChannelState left_, right_;
  int samplesUntilUpdate_ = 0;
};

}  // namespace tessaly::audio
