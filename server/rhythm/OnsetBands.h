#pragma once
// Onset strength in three frequency bands (spectral flux of log magnitudes,
// half-wave rectified): low (kick, bass), mid (snare body, chords) and high
// (hats, cymbals), and the pitch classes sounding in each frame. Pure
// function, any thread.

#include <array>
#include <span>
#include <vector>

namespace tessaly::server::rhythm {

struct OnsetBands {
  double frameRate = 0.0;  // frames per second; frame i describes time i / frameRate
  std::vector<float> low, mid, high;
  std::vector<std::array<float, 12>> chroma;  // magnitude a pitch class, 55 Hz to 2 kHz
  std::size_t frames() const { return low.size(); }
  // The largest value of `band` within ±`seconds` of `time`; 0 outside.
  static float peakNear(const std::vector<float>& band, double frameRate, double time, double seconds);
};

OnsetBands onsetBands(std::span<const float> mono, int sampleRate);

// Scales a band so that its mean over the frames is 1 (nothing when it is
// silent), so that bands of different loudness weigh alike.
void normaliseMean(std::vector<float>& band);

}  // namespace tessaly::server::rhythm
