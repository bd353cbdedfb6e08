/*
 * Sums both channels to mono, sends that through a left and a right bank of parallel combs
 * followed by all-passes in series, and blends the two results with the dry signal. Blocks are cut
 * into pieces of at most 64 frames: feedback, damping and input gain are read once per piece, wet
 * once per frame. The delay lines and their positions carry the tail from one call to the next, so
 * blocks must arrive in stream order.
 */
#include "audio/filters/Freeverb.h"

#include <algorithm>
#include <cmath>
#include <iterator>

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
  // At 48000 Hz a tuning of 1116 becomes 1215 samples. The minimum of 1 matters because an empty
  // line would leave the stretch loops with a run of 0, and they would never end.
  return std::max<size_t>(1, static_cast<size_t>(std::lround(tuning * sampleRate / kTuningRate)));
}

}  // namespace

Freeverb::Freeverb(int sampleRate) {
  for (int tuning : kCombTunings) {
    combsLeft_.push_back({std::vector<float>(scaledLength(tuning, sampleRate))});
    // The spread is added before scaling, so it grows with the rate as well: 1139 becomes 1240 at
    // 48000 Hz, 25 samples longer than the left line.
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

// Parameters and their glides are left alone; snapParameters deals with those.
void Freeverb::reset() {
  for (auto* bank : {&combsLeft_, &combsRight_, &allpassesLeft_, &allpassesRight_}) {
    for (Delay& d : *bank) {
      std::fill(d.buffer.begin(), d.buffer.end(), 0.f);
      d.index = 0;
      d.store = 0.f;
    }
  }
}

// Wet and width return early because the comb settings do not depend on them. Width has no glide
// and takes effect with the next piece.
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
  // The snaps must follow the loop, which sets the targets they copy, three of them through
  // updateTuning.
  wet_.snap(wet_.target());
  feedback_.snap(feedback_.target());
  damp_.snap(damp_.target());
  inputGain_.snap(inputGain_.target());
}

// Room size 0.5 gives a feedback of 0.5 × 0.28 + 0.7 = 0.84. The range 0..1 maps to 0.7..0.98,
// below 1, so a room that is not frozen dies away.
void Freeverb::updateTuning() {
  // A frozen room keeps its tail forever and takes no new input.
  feedback_.setTarget(frozen_ ? 1.f : roomSize_ * kScaleRoom + kOffsetRoom);
  // A frozen room needs zero damping too, or the low-pass in each loop would go on draining the
  // treble.
  damp_.setTarget(frozen_ ? 0.f : damping_ * kScaleDamp);
  inputGain_.setTarget(frozen_ ? 0.f : kFixedGain);
}

// The loops run in stretches that end where the delay line wraps, so the
// inner loop has no wrap test; a piece is shorter than any delay, so no
// sample written here is read back within the same piece.
void Freeverb::combBank(std::vector<Delay>& combs, const float* input, float* output, int frames,
                        float feedback, float damp1) {
  // Both comb vectors must hold this many lines; the constructor adds one per tuning.
  constexpr size_t kCombs = std::size(kCombTunings);
  const float damp2 = 1.f - damp1;
  float store[kCombs];
  for (size_t c = 0; c < kCombs; ++c) store[c] = combs[c].store;
  for (int f = 0; f < frames;) {
    size_t run = static_cast<size_t>(frames - f);
    // The comb nearest its wrap point sets the stretch. With 64 frames to go and a 1116-sample
    // line at index 1100, the run is 16, and the other 48 frames follow in later stretches.
    for (const Delay& d : combs) run = std::min(run, d.buffer.size() - d.index);
    float* line[kCombs];
    for (size_t c = 0; c < kCombs; ++c) line[c] = combs[c].buffer.data() + combs[c].index;
    // All eight combs per sample: their feedback loops are independent, so
    // the processor overlaps them.
    for (size_t k = 0; k < run; ++k) {
      const float in = input[static_cast<size_t>(f) + k];
      float sum = 0.f;
      for (size_t c = 0; c < kCombs; ++c) {
        const float delayed = line[c][k];
        // One-pole low-pass inside the loop: with damp1 at 0.2 the state takes 0.8 of the delayed
        // sample and keeps 0.2 of itself. The output sum uses the delayed sample before this
        // damping.
        store[c] = delayed * damp2 + store[c] * damp1;
        line[c][k] = in + store[c] * feedback;
        sum += delayed;
      }
      output[static_cast<size_t>(f) + k] = sum;
    }
    f += static_cast<int>(run);
    for (Delay& d : combs) {
      d.index += run;
      // The run never passes the end of a line, so testing for equality is enough.
      if (d.index == d.buffer.size()) d.index = 0;
    }
  }
  for (size_t c = 0; c < kCombs; ++c) combs[c].store = store[c];
}

void Freeverb::allpassInPlace(Delay& d, float* signal, int frames) {
  float* buffer = d.buffer.data();
  const size_t size = d.buffer.size();
  size_t index = d.index;
  for (int f = 0; f < frames;) {
    const int run = static_cast<int>(std::min<size_t>(static_cast<size_t>(frames - f), size - index));
    float* line = buffer + index;
    for (int k = 0; k < run; ++k) {
      const float delayed = line[k];
      // The line must be written first, as the next statement overwrites the input it needs. Fed a
      // single 1, an empty line gives -1 at once, then 1, 0.5, 0.25 and so on, one delay apart.
      line[k] = signal[f + k] + delayed * kAllpassFeedback;
      signal[f + k] = delayed - signal[f + k];
    }
    f += run;
    index += static_cast<size_t>(run);
    if (index == size) index = 0;
  }
  d.index = index;
}

void Freeverb::process(float* stereo, int frames) {
  if (wet_.settled() && wet_.current() == 0.f) return;  // fully dry: nothing to do
  for (int done = 0; done < frames; done += kPieceFrames)
    processPiece(stereo + 2 * done, std::min(kPieceFrames, frames - done));
}

void Freeverb::processPiece(float* stereo, int frames) {
  const float feedback = feedback_.advance(frames);
  const float damp1 = damp_.advance(frames);
  const float gain = inputGain_.advance(frames);
  float input[kPieceFrames];
  float outLeft[kPieceFrames];
  float outRight[kPieceFrames];
  for (int f = 0; f < frames; ++f) input[f] = (stereo[2 * f] + stereo[2 * f + 1]) * gain;
  combBank(combsLeft_, input, outLeft, frames, feedback, damp1);
  combBank(combsRight_, input, outRight, frames, feedback, damp1);
  for (size_t a = 0; a < allpassesLeft_.size(); ++a) {
    allpassInPlace(allpassesLeft_[a], outLeft, frames);
    allpassInPlace(allpassesRight_[a], outRight, frames);
  }
  // The two weights add up to 1: width 1 gives 1 and 0, full stereo, while width 0 gives 0.5 and
  // 0.5, the same reverb on both sides.
  const float wet1 = width_ / 2.f + 0.5f;
  const float wet2 = (1.f - width_) / 2.f;
  for (int f = 0; f < frames; ++f) {
    const float wet = wet_.next();
    float& left = stereo[2 * f];
    float& right = stereo[2 * f + 1];
    left = left * (1.f - wet) + (outLeft[f] * wet1 + outRight[f] * wet2) * wet;
    right = right * (1.f - wet) + (outRight[f] * wet1 + outLeft[f] * wet2) * wet;
  }
}

}  // namespace tessaly::audio
