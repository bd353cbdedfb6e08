#pragma once
// Freeverb, the public-domain Schroeder/Moorer reverb by Jezar at
// Dreampoint: eight damped feedback combs into four series all-passes per
// channel, the right channel's delays 23 samples longer. Its delay tunings
// were given for 44.1 kHz; they are scaled to the engine's rate so the room
// sounds the same at any rate.
//
// The output is dry × (1 − wet) + wet × reverb. The delay lines run over
// short pieces of the block between their wrap points, without a wrap test
// per sample. Buffers are allocated by the
// constructor (never on the audio thread); process() is audio-thread only.

#include <vector>

#include "audio/filters/FilterParams.h"
#include "audio/filters/SmoothedValue.h"

namespace tessaly::audio {

class Freeverb {
 public:
  explicit Freeverb(int sampleRate);

  void reset();  // clears the tail
  void setParameter(int index, float value);
  void snapParameters(const FilterParamValues& values);
  // Stereo interleaved, in place.
  void process(float* stereo, int frames);

 private:
  struct Delay {
    std::vector<float> buffer;
    size_t index = 0;
    float store = 0.f;  // combs: the damping low-pass state
  };
  void updateTuning();
  void processPiece(float* stereo, int frames);
  static void combBank(std::vector<Delay>& combs, const float* input, float* output, int frames,
                       float feedback, float damp1);
  static void allpassInPlace(Delay& d, float* signal, int frames);

  std::vector<Delay> combsLeft_, combsRight_, allpassesLeft_, allpassesRight_;
  SmoothedValue wet_;
  float roomSize_ = 0.5f, damping_ = 0.5f, width_ = 1.f;
  bool frozen_ = false;
  // Room and damping glide too, read once per piece of up to kPieceFrames.
  SmoothedValue feedback_, damp_, inputGain_;
  static constexpr int kPieceFrames = 64;
};

}  // namespace tessaly::audio
