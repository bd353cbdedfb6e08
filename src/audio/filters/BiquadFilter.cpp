/*
 * Filters interleaved stereo in place, with one set of coefficients and a separate history for
 * left and right. setParameter() only moves targets, apart from the type, which switches at once;
 * process() steps the glides and recomputes the coefficients on a stride, which spares most frames
 * the trigonometry. snapParameters() skips the glides and reset() clears the history; neither does
 * the other's work, so a fresh start takes both.
 */
#include "audio/filters/BiquadFilter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessaly::audio {

namespace {
constexpr int kCoefficientStride = 16;
}

BiquadFilter::BiquadFilter(int sampleRate) : sampleRate_(sampleRate) {
  wet_.configure(sampleRate, kParameterGlideSeconds);
  frequency_.configureStrided(sampleRate, kParameterGlideSeconds, kCoefficientStride);
  resonance_.configureStrided(sampleRate, kParameterGlideSeconds, kCoefficientStride);
  snapParameters(defaultFilterParams(FilterKind::biquad));
}

void BiquadFilter::reset() {
  left_ = {};
  right_ = {};
}

void BiquadFilter::setParameter(int index, float value) {
  switch (index) {
    case biquad_param::wet:
      wet_.setTarget(value);
      break;
    case biquad_param::type:
      // Rounds to the nearest type, so 1.6 selects 2, the band-pass. The coefficients are
      // recomputed here because process() does so only while frequency or resonance is gliding.
      type_ = static_cast<Type>(std::clamp(static_cast<int>(std::lround(value)), 0, 2));
      computeCoefficients();
      break;
    case biquad_param::frequency:
      frequency_.setTarget(value);
      break;
    case biquad_param::resonance:
      resonance_.setTarget(value);
      break;
    default:
      break;
  }
}

void BiquadFilter::snapParameters(const FilterParamValues& values) {
  for (int i = 0; i <= biquad_param::resonance; ++i) setParameter(i, values[static_cast<size_t>(i)]);
  wet_.snap(wet_.target());
  frequency_.snap(frequency_.target());
  resonance_.snap(resonance_.target());
  // setParameter() computed coefficients for the type before the glides were snapped, so they must
  // be computed again from the final values.
  computeCoefficients();
}

void BiquadFilter::computeCoefficients() {
  const double frequency = std::min<double>(frequency_.current(), 0.45 * sampleRate_);
  // The floor keeps alpha finite when the resonance is 0.
  const double q = std::max(0.01f, resonance_.current());
  const double w0 = 2.0 * std::numbers::pi * frequency / sampleRate_;
  const double cosW = std::cos(w0);
  const double alpha = std::sin(w0) / (2.0 * q);
  double b0 = 0, b1 = 0, b2 = 0;
  switch (type_) {
    case Type::lowPass:
      b0 = (1.0 - cosW) / 2.0;
      b1 = 1.0 - cosW;
      b2 = b0;
      break;
    case Type::highPass:
      b0 = (1.0 + cosW) / 2.0;
      b1 = -(1.0 + cosW);
      b2 = b0;
      break;
    case Type::bandPass:
      b0 = alpha;
      b1 = 0.0;
      b2 = -alpha;
      break;
  }
  // Dividing by a0 here lets filterSample() leave it out.
  const double a0 = 1.0 + alpha;
  coefficients_ = {static_cast<float>(b0 / a0), static_cast<float>(b1 / a0), static_cast<float>(b2 / a0),
                   static_cast<float>(-2.0 * cosW / a0), static_cast<float>((1.0 - alpha) / a0)};
}

float BiquadFilter::filterSample(ChannelState& s, float x) const {
  const Coefficients& c = coefficients_;
  const float y = c.b0 * x + c.b1 * s.x1 + c.b2 * s.x2 - c.a1 * s.y1 - c.a2 * s.y2;
  s.x2 = s.x1;
  s.x1 = x;
  s.y2 = s.y1;
  s.y1 = y;
  return y;
}

void BiquadFilter::process(float* stereo, int frames) {
  if (wet_.settled() && wet_.current() == 0.f) return;  // fully dry: nothing to do
  for (int f = 0; f < frames; ++f) {
    // The count carries over between calls, so the stride does not depend on the block size.
    if (--samplesUntilUpdate_ <= 0) {
      samplesUntilUpdate_ = kCoefficientStride;
      if (!frequency_.settled() || !resonance_.settled()) {
        frequency_.next();
        resonance_.next();
        computeCoefficients();
      }
    }
    const float wet = wet_.next();
    float& left = stereo[2 * f];
    float& right = stereo[2 * f + 1];
    left = left * (1.f - wet) + filterSample(left_, left) * wet;
    right = right * (1.f - wet) + filterSample(right_, right) * wet;
  }
}

}  // namespace tessaly::audio
