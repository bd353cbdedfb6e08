/*
 * Bends each sample with the static curve and blends it with the dry signal, both settings gliding
 * frame by frame. The curve has no memory, so only the two glides carry over between blocks.
 */
#include "audio/filters/WaveShaper.h"

#include <algorithm>
#include <cmath>

namespace tessaly::audio {

WaveShaper::WaveShaper(int sampleRate) {
  wet_.configure(sampleRate, kParameterGlideSeconds);
  amount_.configure(sampleRate, kParameterGlideSeconds);
  snapParameters(defaultFilterParams(FilterKind::waveShaper));
}

void WaveShaper::setParameter(int index, float value) {
  if (index == waveshaper_param::wet) wet_.setTarget(value);
  if (index == waveshaper_param::amount) amount_.setTarget(value);
}

void WaveShaper::snapParameters(const FilterParamValues& values) {
  wet_.snap(values[waveshaper_param::wet]);
  amount_.snap(values[waveshaper_param::amount]);
}

void WaveShaper::process(float* stereo, int frames) {
  // Wet must be settled too, because returning early would stop its glide halfway.
  if (amount_.settled() && amount_.current() == 0.f && wet_.settled()) return;  // the identity curve
  for (int f = 0; f < frames; ++f) {
    const float wet = wet_.next();
    const float amount = amount_.next();
    for (int c = 0; c < 2; ++c) {
      float& x = stereo[2 * f + c];
      // With amount 0.5, k is 2, so a fully wet input of 0.5 becomes 1.5 / 2 = 0.75.
      x = x * (1.f - wet) + shape(x, amount) * wet;
    }
  }
}

}  // namespace tessaly::audio
