/*
 * Measures how much each frequency band rises from one windowed FFT frame to the next, and how
 * much magnitude each pitch class holds. Frames are taken in order, since each is compared with
 * the spectrum kept from the one before. The bands come out in their own units; scaling them is a
 * separate step, so a caller can read the raw levels first.
 */
#include "server/rhythm/OnsetBands.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <numeric>

#include "server/analysis/Fft.h"

namespace tessaly::server::rhythm {
namespace {

constexpr int kWindow = 1024;
constexpr int kHop = 256;
constexpr double kLowTop = 130.0, kMidTop = 1500.0, kHighTop = 11000.0;  // Hz

}  // namespace

float OnsetBands::peakNear(const std::vector<float>& band, double frameRate, double time, double seconds) {
  if (band.empty()) return 0.0f;
  const auto last = static_cast<long>(band.size()) - 1;
  // Both ends are clamped, so a time past the end reads the last frame. At 44100 Hz there are
  // about 172.3 frames a second: 1.0 s ± 0.03 s covers frames 167 to 177.
  const long from = std::clamp(std::lround((time - seconds) * frameRate), 0L, last);
  const long to = std::clamp(std::lround((time + seconds) * frameRate), 0L, last);
  float peak = 0.0f;
  for (long i = from; i <= to; ++i) peak = std::max(peak, band[static_cast<std::size_t>(i)]);
  return peak;
}

OnsetBands onsetBands(std::span<const float> mono, int sampleRate) {
  OnsetBands out;
  if (sampleRate <= 0) return out;
  // Frame i is centred on sample i × hop, so that its time is i / frameRate.
  out.frameRate = static_cast<double>(sampleRate) / kHop;
  // The extra frame means that even an empty signal gives one frame.
  const std::size_t frames = mono.size() / kHop + 1;
  out.low.assign(frames, 0.0f);
  out.mid.assign(frames, 0.0f);
  out.high.assign(frames, 0.0f);
  out.chroma.assign(frames, {});
  analysis::RealFft fft(kWindow);
  std::vector<float> window(kWindow), frame(kWindow);
  for (int i = 0; i < kWindow; ++i)
    window[static_cast<std::size_t>(i)] =
        static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / kWindow));
  std::vector<std::complex<float>> spectrum(static_cast<std::size_t>(fft.bins()));
  std::vector<float> previous(spectrum.size(), 0.0f), current(spectrum.size());
  const double binHz = static_cast<double>(sampleRate) / kWindow;
  // The first bin above `hz`, used as an exclusive end and capped for low sample rates. At 44100
  // Hz a bin is about 43.07 Hz wide, so 130 Hz gives 4 and the low band is bins 1 to 3.
  const auto binOf = [&](double hz) {
    return std::min<std::size_t>(spectrum.size(), static_cast<std::size_t>(hz / binHz) + 1);
  };
  const std::size_t lowEnd = binOf(kLowTop), midEnd = binOf(kMidTop), highEnd = binOf(kHighTop);
  const std::size_t toneBegin = binOf(55.0), toneEnd = binOf(2000.0);
  std::vector<int> pitchClass(spectrum.size(), 0);
  // Bin 0 is left out: it has no logarithm. Class 0 is C, so 440 Hz (MIDI 69) falls in class 9.
  for (std::size_t b = 1; b < spectrum.size(); ++b) {
    const double midi = 69.0 + 12.0 * std::log2(static_cast<double>(b) * binHz / 440.0);
    pitchClass[b] = static_cast<int>(std::lround(midi)) % 12;
  }
  for (std::size_t f = 0; f < frames; ++f) {
    const auto centre = static_cast<std::int64_t>(f * kHop);
    for (int i = 0; i < kWindow; ++i) {
      const std::int64_t at = centre - kWindow / 2 + i;
      // Beyond either end the signal reads as zero, so the edge frames still fill the window.
      const float sample =
          at >= 0 && at < static_cast<std::int64_t>(mono.size()) ? mono[static_cast<std::size_t>(at)] : 0.0f;
      frame[static_cast<std::size_t>(i)] = sample * window[static_cast<std::size_t>(i)];
    }
    fft.forward(frame.data(), spectrum.data());
    // On a log scale a doubling counts about the same at any loudness, while the 1 inside keeps
    // silence at 0.
    for (std::size_t b = 0; b < spectrum.size(); ++b) current[b] = std::log1p(100.0f * std::abs(spectrum[b]));
    float low = 0.0f, mid = 0.0f, high = 0.0f;
    for (std::size_t b = 1; b < highEnd; ++b) {
      // Falls count as nothing, so a note's decay doesn't cancel another's attack. Frame 0 is
      // compared with zeros: a signal that starts at once has an onset there.
      const float rise = std::max(0.0f, current[b] - previous[b]);
      (b < lowEnd ? low : b < midEnd ? mid : high) += rise;
    }
    for (std::size_t b = toneBegin; b < toneEnd; ++b)
      out.chroma[f][static_cast<std::size_t>(pitchClass[b])] += std::abs(spectrum[b]);
    out.low[f] = low;
    out.mid[f] = mid;
    out.high[f] = high;
    std::swap(previous, current);
  }
  return out;
}

void normaliseMean(std::vector<float>& band) {
  if (band.empty()) return;
  const double mean = std::accumulate(band.begin(), band.end(), 0.0) / static_cast<double>(band.size());
  if (mean <= 1e-4) {  // no onsets at all: keep it silent rather than raise its noise
    std::fill(band.begin(), band.end(), 0.0f);
    return;
  }
  for (float& v : band) v = static_cast<float>(v / mean);
}

}  // namespace tessaly::server::rhythm
