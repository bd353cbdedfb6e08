#include "audio/filters/Freeverb.h"

#include <algorithm>
#include <cmath>

namespace tessaly::audio {

namespace {

constexpr int kCombTunings[] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int kAllpassTunings[] = {556, 441, 341, 225};
constexpr int kStereoSpread = 23;
constexpr double kTuningRate = 44100.0;
constexpr float kFixedGain = 0.015f;
constexpr float kScaleDamp = 0.4f;
constexpr float kScaleRoom = 0.28f;
constexpr float kOffsetRoom = 0.7f;
constexpr float kAllpassFeedback = 0.5f;

size_t scaledLength(int tuning, int sampleRate) {
  return std::max<size_t>(1, static_cast<size_t>(std::lround(tuning * sampleRate / kTuningRate)));
}

}  // namespace

Freeverb::Freeverb(int sampleRate) {
  for (int tuning : kCombTunings) {
    combsLeft_.push_back({std::vector<float>(scaledLength(tuning, sampleRate))});
    combsRight_.push_back({std::vector<float>(scaledLength(tuning + kStereoSpread, sampleRate))});
  }
  for (int tuning : kAllpassTunings) {
    allpassesLeft_.push_back({std::vector<float>(scaledLength(tuning, sampleRate))});
    allpassesRight_.push_back({std::vector<float>(scaledLength(tuning + kStereoSpread, sampleRate))});
  }
  wet_.configure(sampleRate, kParameterGlideSeconds);
  feedback_.configure(sampleRate, kParameterGlideSeconds);
  damp_.configure(sampleRate, kParameterGlideSeconds);
  inputGain_.configure(sampleRate, kParameterGlideSeconds);
  snapParameters(defaultFilterParams(FilterKind::freeverb));
}

void Freeverb::reset() {
  for (auto* bank : {&combsLeft_, &combsRight_, &allpassesLeft_, &allpassesRight_}) {
    for (Delay& d : *bank) {
      std::fill(d.buffer.begin(), d.buffer.end(), 0.f);
      d.index = 0;
      d.store = 0.f;
    }
  }
}

void Freeverb::setParameter(int index, float value) {
  switch (index) {
    case freeverb_param::wet:
      wet_.setTarget(value);
      return;
    case freeverb_param::freeze:
      frozen_ = value >= 0.5f;
      break;
    case freeverb_param::roomSize:
      roomSize_ = value;
      break;
    case freeverb_param::damping:
      damping_ = value;
      break;
    case freeverb_param::width:
      width_ = value;
      return;
    default:
      return;
  }
  updateTuning();
}

void Freeverb::snapParameters(const FilterParamValues& values) {
  for (int i = 0; i <= freeverb_param::width; ++i) setParameter(i, values[static_cast<size_t>(i)]);
  wet_.snap(wet_.target());
  feedback_.snap(feedback_.target());
  damp_.snap(damp_.target());
  inputGain_.snap(inputGain_.target());
}

void Freeverb::updateTuning() {
  // A frozen room keeps its tail forever and takes no new input.
  feedback_.setTarget(frozen_ ? 1.f : roomSize_ * kScaleRoom + kOffsetRoom);
  damp_.setTarget(frozen_ ? 0.f : damping_ * kScaleDamp);
  inputGain_.setTarget(frozen_ ? 0.f : kFixedGain);
}

float Freeverb::comb(Delay& d, float input, float feedback, float damp1, float damp2) {
  float output = d.buffer[d.index];
  d.store = output * damp2 + d.store * damp1;
  d.buffer[d.index] = input + d.store * feedback;
  if (++d.index == d.buffer.size()) d.index = 0;
  return output;
}

float Freeverb::allpass(Delay& d, float input) {
  float delayed = d.buffer[d.index];
  d.buffer[d.index] = input + delayed * kAllpassFeedback;
  if (++d.index == d.buffer.size()) d.index = 0;
  return delayed - input;
}

void Freeverb::process(float* stereo, int frames) {
  if (wet_.settled() && wet_.current() == 0.f) return;  // fully dry: nothing to do
  const float wet1 = width_ / 2.f + 0.5f;
  const float wet2 = (1.f - width_) / 2.f;
  for (int f = 0; f < frames; ++f) {
    float& left = stereo[2 * f];
    float& right = stereo[2 * f + 1];
    const float feedback = feedback_.next();
    const float damp1 = damp_.next();
    const float damp2 = 1.f - damp1;
    const float input = (left + right) * inputGain_.next();
    float outLeft = 0.f, outRight = 0.f;
    for (size_t c = 0; c < combsLeft_.size(); ++c) {
      outLeft += comb(combsLeft_[c], input, feedback, damp1, damp2);
      outRight += comb(combsRight_[c], input, feedback, damp1, damp2);
    }
    for (size_t a = 0; a < allpassesLeft_.size(); ++a) {
      outLeft = allpass(allpassesLeft_[a], outLeft);
      outRight = allpass(allpassesRight_[a], outRight);
    }
    const float wet = wet_.next();
    const float reverbLeft = outLeft * wet1 + outRight * wet2;
    const float reverbRight = outRight * wet1 + outLeft * wet2;
    left = left * (1.f - wet) + reverbLeft * wet;
    right = right * (1.f - wet) + reverbRight * wet;
  }
}

}  // namespace tessaly::audio
