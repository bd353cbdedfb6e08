#pragma once
// Short-time analysis and overlap-add synthesis of one channel, as the mix
// separator and the bass tracker share it: 2048-sample Hann frames every 512
// samples (at 44.1 kHz, 21.5 Hz per bin and 11.6 ms per frame); frame t is
// centred on sample t × kStftHop. Hann in and out at 75 % overlap sums to
// 1.5, which synthesis divides out. One object per thread: it owns its FFT
// plan and scratch buffers.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "server/analysis/Fft.h"

namespace tessaly::server::analysis {

inline constexpr int kStftFrame = 2048;
inline constexpr int kStftHop = 512;

using Spectrum = std::vector<std::complex<float>>;

class Stft {
 public:
  Stft()
      : fft_(kStftFrame),
        window_(kStftFrame),
        frame_(kStftFrame),
        spectrum_(static_cast<std::size_t>(fft_.bins())) {
    for (int i = 0; i < kStftFrame; ++i)
      window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / kStftFrame));
  }
  static std::size_t frameCount(std::size_t samples) { return samples / kStftHop + 1; }
  int bins() const { return fft_.bins(); }

  // The spectrum of frame t of `channel`; valid until the next call.
  const Spectrum& analyse(const std::vector<float>& channel, std::size_t t) {
    const auto total = static_cast<std::int64_t>(channel.size());
    for (int i = 0; i < kStftFrame; ++i) {
      const std::int64_t at = static_cast<std::int64_t>(t) * kStftHop - kStftFrame / 2 + i;
      frame_[i] = at >= 0 && at < total ? channel[static_cast<std::size_t>(at)] * window_[i] : 0.0f;
    }
    fft_.forward(frame_.data(), spectrum_.data());
    return spectrum_;
  }

  // Adds frame t, resynthesised from `spectrum`, into `out`.
  void synthesiseInto(Spectrum spectrum, std::vector<float>& out, std::size_t t) {
    fft_.inverse(spectrum.data(), frame_.data());
    const float scale = 1.0f / (1.5f * kStftFrame);
    const auto total = static_cast<std::int64_t>(out.size());
    for (int i = 0; i < kStftFrame; ++i) {
      const std::int64_t at = static_cast<std::int64_t>(t) * kStftHop - kStftFrame / 2 + i;
      if (at >= 0 && at < total) out[static_cast<std::size_t>(at)] += frame_[i] * window_[i] * scale;
    }
  }

 private:
  RealFft fft_;
  std::vector<float> window_, frame_;
  Spectrum spectrum_;
};

}  // namespace tessaly::server::analysis
