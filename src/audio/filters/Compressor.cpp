/*
 * Turns loud passages of a stereo block down, working in pieces of eight frames or fewer. Each
 * piece's peak goes through the static curve, the result is smoothed in decibels into gainDb_, and
 * the linear gain then ramps from the last piece's end value to the new one. Threshold, ratio and
 * wet glide, while the knee, the make-up and both time coefficients change at once. Because
 * gainDb_ and gain_ carry over between calls, blocks must arrive in stream order.
 */
#include "audio/filters/Compressor.h"

#include <algorithm>
#include <cmath>

namespace tessaly::audio {

Compressor::Compressor(int sampleRate) : sampleRate_(sampleRate) {
  wet_.configure(sampleRate, kParameterGlideSeconds);
  threshold_.configure(sampleRate, kParameterGlideSeconds);
  ratio_.configure(sampleRate, kParameterGlideSeconds);
  snapParameters(defaultFilterParams(FilterKind::compressor));
}

// The share of the old gain kept per piece, not per sample, hence the stride in the exponent. At
// 48000 Hz, 10 ms gives exp(-8 / 480), about 0.983.
float Compressor::timeCoefficient(float milliseconds) const {
  return static_cast<float>(std::exp(-kControlStride / (milliseconds * 0.001 * sampleRate_)));
}

void Compressor::setParameter(int index, float value) {
  switch (index) {
    case compressor_param::wet:
      wet_.setTarget(value);
      break;
    case compressor_param::threshold:
      threshold_.setTarget(value);
      break;
    case compressor_param::attack:
      attackCoefficient_ = timeCoefficient(value);
      break;
    case compressor_param::release:
      releaseCoefficient_ = timeCoefficient(value);
      break;
    case compressor_param::ratio:
      ratio_.setTarget(value);
      break;
    case compressor_param::knee:
      kneeDb_ = value;
      break;
    case compressor_param::makeUp:
      makeUpDb_ = value;
      break;
    default:
      break;
  }
}

void Compressor::snapParameters(const FilterParamValues& values) {
  for (int i = 0; i <= compressor_param::makeUp; ++i) setParameter(i, values[static_cast<size_t>(i)]);
  wet_.snap(wet_.target());
  threshold_.snap(threshold_.target());
  ratio_.snap(ratio_.target());
}

float Compressor::gainComputerDb(float levelDb, float thresholdDb, float ratio, float kneeDb) {
  const float over = levelDb - thresholdDb;
  // Zero or negative for ratios from 1 up. Ratio 3.5 gives about -0.714, so 14 dB over the
  // threshold becomes -10 dB.
  const float slope = 1.f / ratio - 1.f;
  if (2.f * over < -kneeDb) return 0.f;
  // The quadratic meets both straight parts: with a 6 dB knee it gives 0 at 3 dB under and slope ×
  // 3 at 3 dB over. A zero knee must skip it, or it would divide by zero.
  if (kneeDb > 0.f && 2.f * std::fabs(over) <= kneeDb) {
    const float into = over + kneeDb / 2.f;
    return slope * into * into / (2.f * kneeDb);
  }
  return slope * over;
}

void Compressor::process(float* stereo, int frames) {
  if (wet_.settled() && wet_.current() == 0.f) return;  // fully dry: nothing to do
  for (int done = 0; done < frames; done += kControlStride) {
    const int n = std::min(kControlStride, frames - done);
    float* piece = stereo + 2 * done;
    float peak = 0.f;
    for (int i = 0; i < 2 * n; ++i) peak = std::max(peak, std::fabs(piece[i]));
    // The floor reads silence as -120 dB, since the logarithm of zero is minus infinity.
    const float levelDb = 20.f * std::log10(std::max(peak, 1e-6f));
    const float targetDb = gainComputerDb(levelDb, threshold_.advance(n), ratio_.advance(n), kneeDb_);
    const float coefficient = targetDb < gainDb_ ? attackCoefficient_ : releaseCoefficient_;
    gainDb_ = coefficient * gainDb_ + (1.f - coefficient) * targetDb;
    const float gain = std::pow(10.f, (gainDb_ + makeUpDb_) / 20.f);
    // reset() leaves the old gain_ in place, so the first piece starts level instead of ramping
    // from it.
    if (fresh_) {
      gain_ = gain;
      fresh_ = false;
    }
    const float step = (gain - gain_) / static_cast<float>(n);
    for (int f = 0; f < n; ++f) {
      const float wet = wet_.next();
      // Counting from f + 1 lands the last frame on the new gain, where the next piece's ramp
      // begins.
      const float mix = (1.f - wet) + wet * (gain_ + step * static_cast<float>(f + 1));
      piece[2 * f] *= mix;
      piece[2 * f + 1] *= mix;
    }
    gain_ = gain;
  }
}

}  // namespace tessaly::audio
