#pragma once
// A parameter that glides to its target with a one-pole curve, so that moving
// a fader or a knob does not click. Audio thread only.

#include <cmath>

namespace tessaly::audio {

class SmoothedValue {
 public:
  // timeConstant in seconds: the time to cover about 63 % of a step.
  void configure(double sampleRate, double timeConstant) {
    coefficient_ = static_cast<float>(1.0 - std::exp(-1.0 / (timeConstant * sampleRate)));
  }
  // Same smoothing, stepped once every `stride` samples.
  void configureStrided(double sampleRate, double timeConstant, int stride) {
    configure(sampleRate / stride, timeConstant);
  }

  void setTarget(float value) { target_ = value; }
  void snap(float value) { current_ = target_ = value; }
  float target() const { return target_; }
  float current() const { return current_; }
  bool settled() const { return current_ == target_; }

  // Moves on by `samples` steps at once (for values read once per block).
  float advance(int samples) {
    if (current_ != target_) {
      current_ += (1.f - std::pow(1.f - coefficient_, static_cast<float>(samples))) * (target_ - current_);
      if (std::fabs(target_ - current_) < 1e-6f) current_ = target_;
    }
    return current_;
  }

  float next() {
    if (current_ != target_) {
      current_ += coefficient_ * (target_ - current_);
      if (std::fabs(target_ - current_) < 1e-6f) current_ = target_;
    }
    return current_;
  }

 private:
  float current_ = 0.f;
  float target_ = 0.f;
  float coefficient_ = 1.f;
};

// Time constant of every parameter glide.
inline constexpr double kParameterGlideSeconds = 0.01;

}  // namespace tessaly::audio
