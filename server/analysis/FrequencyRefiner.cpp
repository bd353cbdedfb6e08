#include "server/analysis/FrequencyRefiner.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "server/analysis/Signal.h"

namespace tessaly::server::analysis {
namespace {

constexpr int kPartials = 3;
// A period of more than this many samples is read finely enough from the
// difference function's trough (a tenth of a sample is under 2 cents);
// shorter ones, and the bright tones whose trough leans, are re-read.
constexpr double kFinePeriodSamples = 100.0;
constexpr double kPeriodsPerWindow = 4.0;
constexpr int kShortestWindow = 256;
constexpr int kLongestWindow = 2048;
constexpr double kWidestOffsetCents = 60.0;  // largest offset one phase reading tells unambiguously
constexpr double kLargestCorrectionCents = 40.0;
constexpr double kSteadyCents = 50.0;  // the track's widest move within a window that is still one note

// The Hann-windowed spectrum at `hz` of `length` samples from `start`, its
// phase read against absolute sample time, so a partial exactly at `hz`
// keeps its phase from one start to another.
std::complex<double> spectrumAt(std::span<const float> samples, std::int64_t start, int length, double hz,
                                int sampleRate, const std::vector<double>& window) {
  const double omega = 2.0 * std::numbers::pi * hz / sampleRate;
  const std::complex<double> step = std::polar(1.0, -omega);
  std::complex<double> rotor = std::polar(1.0, -omega * static_cast<double>(start));
  std::complex<double> sum = 0.0;
  const auto total = static_cast<std::int64_t>(samples.size());
  for (int n = 0; n < length; ++n) {
    const std::int64_t at = start + n;
    if (at >= 0 && at < total)
      sum += static_cast<double>(samples[static_cast<std::size_t>(at)]) * window[n] * rotor;
    rotor *= step;
  }
  return sum;
}

struct Reading {
  double hz = 0.0;
  double weight = 0.0;
};

// Partial `hz`'s exact frequency from the phase it turns over a shift short
// enough that kWidestOffsetCents stays within half a turn.
Reading readPartial(std::span<const float> samples, std::int64_t centre, double hz, int sampleRate,
                    const std::vector<double>& window) {
  const int length = static_cast<int>(window.size());
  const double widestHz = hz * (std::exp2(kWidestOffsetCents / 1200.0) - 1.0);
  const int shift = std::clamp(static_cast<int>(sampleRate / (2.0 * widestHz)), 1, length / 2);
  const std::int64_t start = centre - (length + shift) / 2;
  const auto a = spectrumAt(samples, start, length, hz, sampleRate, window);
  const auto b = spectrumAt(samples, start + shift, length, hz, sampleRate, window);
  if (std::abs(a) < 1e-9 || std::abs(b) < 1e-9) return {};
  const double turn = std::arg(b / a);
  return {hz + turn * sampleRate / (2.0 * std::numbers::pi * shift), std::abs(a) * std::abs(b)};
}

// The window around frame `t` holds one note: every frame it spans is voiced
// and within kSteadyCents of frame t. Across a note change or an onset the
// phase would mix two pitches.
bool steadyAround(const std::vector<PitchFrame>& frames, std::size_t t, int spanFrames) {
  const auto from = static_cast<std::ptrdiff_t>(t) - spanFrames;
  const auto to = static_cast<std::ptrdiff_t>(t) + spanFrames;
  if (from < 0 || to >= static_cast<std::ptrdiff_t>(frames.size())) return false;
  for (auto i = from; i <= to; ++i) {
    const auto& frame = frames[static_cast<std::size_t>(i)];
    if (!frame.voiced || std::abs(frame.midi - frames[t].midi) * 100.0 > kSteadyCents) return false;
  }
  return true;
}

}  // namespace

void refineFrequencies(PitchTrack& track, std::span<const float> samples, int sampleRate) {
  std::vector<double> window;
  const std::vector<PitchFrame> read = track.frames;
  for (std::size_t t = 0; t < read.size(); ++t) {
    auto& frame = track.frames[t];
    if (!frame.voiced) continue;
    const double f0 = midiToHz(frame.midi);
    if (sampleRate / f0 > kFinePeriodSamples) continue;
    const int length =
        std::clamp(static_cast<int>(kPeriodsPerWindow * sampleRate / f0), kShortestWindow, kLongestWindow);
    if (static_cast<int>(window.size()) != length) {
      window.resize(static_cast<std::size_t>(length));
      for (int n = 0; n < length; ++n) window[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / length);
    }
    const int spanFrames = static_cast<int>(std::ceil(0.5 * length / (track.hopSeconds * sampleRate)));
    if (!steadyAround(read, t, spanFrames)) continue;
    const auto centre = static_cast<std::int64_t>(std::llround(frame.time * sampleRate));
    // The lowest partials' readings, each as a fundamental, weighted by power.
    double sum = 0.0, weights = 0.0;
    for (int h = 1; h <= kPartials && h * f0 < 0.45 * sampleRate; ++h) {
      const Reading reading = readPartial(samples, centre, h * f0, sampleRate, window);
      sum += reading.weight * reading.hz / h;
      weights += reading.weight;
    }
    if (weights <= 0.0) continue;
    const double refined = hzToMidi(sum / weights);
    if (std::abs(refined - frame.midi) * 100.0 <= kLargestCorrectionCents) frame.midi = refined;
  }
}

}  // namespace tessaly::server::analysis
