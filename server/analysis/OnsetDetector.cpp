#include "server/analysis/OnsetDetector.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>

#include "server/analysis/Fft.h"

namespace tessaly::server::analysis {
namespace {

// Log-compressed magnitudes, one row per frame; frame t is centred on
// sample t × hop.
std::vector<std::vector<float>> logSpectrogram(std::span<const float> samples, const OnsetOptions& o,
                                               int firstBin, int lastBin) {
  RealFft fft(o.window);
  std::vector<float> window(static_cast<std::size_t>(o.window)), frame(window.size());
  for (int i = 0; i < o.window; ++i)
    window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / o.window));
  std::vector<std::complex<float>> spectrum(static_cast<std::size_t>(fft.bins()));
  const auto total = static_cast<std::int64_t>(samples.size());
  const auto frames = static_cast<std::size_t>((total + o.hop - 1) / o.hop);
  std::vector<std::vector<float>> rows(frames,
                                       std::vector<float>(static_cast<std::size_t>(lastBin - firstBin)));
  for (std::size_t t = 0; t < frames; ++t) {
    const std::int64_t start = static_cast<std::int64_t>(t) * o.hop - o.window / 2;
    for (int i = 0; i < o.window; ++i) {
      const std::int64_t at = start + i;
      frame[i] = at >= 0 && at < total ? samples[static_cast<std::size_t>(at)] * window[i] : 0.0f;
    }
    fft.forward(frame.data(), spectrum.data());
    for (int k = firstBin; k < lastBin; ++k)
      rows[t][k - firstBin] = std::log1p(1000.0f * std::abs(spectrum[k]) / static_cast<float>(o.window));
  }
  return rows;
}

std::vector<double> spectralFlux(const std::vector<std::vector<float>>& rows, int lag) {
  std::vector<double> flux(rows.size(), 0.0);
  for (std::size_t t = static_cast<std::size_t>(lag); t < rows.size(); ++t) {
    const auto& now = rows[t];
    const auto& before = rows[t - lag];
    const std::size_t bins = now.size();
    double sum = 0.0;
    for (std::size_t k = 0; k < bins; ++k) {
      float widened = before[k];
      if (k > 0) widened = std::max(widened, before[k - 1]);
      if (k + 1 < bins) widened = std::max(widened, before[k + 1]);
      sum += std::max(0.0f, now[k] - widened);
    }
    flux[t] = sum;
  }
  return flux;
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0.0;
  const auto at =
      values.begin() + static_cast<std::ptrdiff_t>(share * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

// Peaks of one flux curve above its local level and the file's floor.
std::vector<Onset> peaksOf(const std::vector<double>& flux, int lag, const OnsetOptions& o) {
  const double hopSeconds = static_cast<double>(o.hop) / o.sampleRate;
  // A floor from the file as a whole keeps the flux of noise and reverb
  // tails from making onsets in quiet passages.
  const double floor = std::max(1e-3, 0.5 * percentile(flux, 0.9));
  const auto n = static_cast<std::int64_t>(flux.size());
  const std::int64_t before = std::max<std::int64_t>(1, std::lround(o.thresholdSeconds / hopSeconds));
  const std::int64_t peakHalf = std::max<std::int64_t>(1, std::lround(o.minGapSeconds / hopSeconds / 2));
  std::vector<double> prefix(flux.size() + 1, 0.0);
  for (std::size_t t = 0; t < flux.size(); ++t) prefix[t + 1] = prefix[t] + flux[t];
  std::vector<Onset> onsets;
  for (std::int64_t t = 1; t < n; ++t) {
    const std::int64_t from = std::max<std::int64_t>(0, t - peakHalf), to = std::min(n - 1, t + peakHalf);
    if (flux[t] < *std::max_element(flux.begin() + from, flux.begin() + to + 1)) continue;
    const std::int64_t localFrom = std::max<std::int64_t>(0, t - before);
    const double local =
        (prefix[t] - prefix[localFrom]) / static_cast<double>(std::max<std::int64_t>(1, t - localFrom));
    const double strength = flux[t] / (local + floor);
    if (strength < 1.0) continue;
    // A slow attack rises over several frames: its start is where the
    // flux first climbed above a third of the peak (at most 60 ms back).
    std::int64_t rise = t;
    const std::int64_t earliest = std::max<std::int64_t>(1, t - std::lround(0.06 / hopSeconds));
    while (rise > earliest && flux[rise - 1] >= flux[t] / 3.0 && flux[rise - 1] <= flux[rise]) --rise;
    // The lagged difference peaks a little after the attack begins.
    const double time = std::max(0.0, (static_cast<double>(rise) - 0.5 * lag) * hopSeconds);
    if (!onsets.empty() && time - onsets.back().time < o.minGapSeconds) {
      if (strength > onsets.back().strength) onsets.back() = {time, strength};
      continue;
    }
    onsets.push_back({time, strength});
  }
  return onsets;
}

}  // namespace

std::vector<Onset> detectOnsets(std::span<const float> samples, const OnsetOptions& o) {
  const double binHz = static_cast<double>(o.sampleRate) / o.window;
  const int firstBin = std::max(1, static_cast<int>(std::floor(o.minHz / binHz)));
  const int lastBin = std::min(o.window / 2, static_cast<int>(std::ceil(o.maxHz / binHz)));
  const auto spectrogram = logSpectrogram(samples, o, firstBin, lastBin);
  auto onsets = peaksOf(spectralFlux(spectrogram, o.lagFrames), o.lagFrames, o);
  // A swell too slow to show between nearby frames shows over a longer lag;
  // such onsets count where no quick one lies near.
  for (const Onset& slow : peaksOf(spectralFlux(spectrogram, o.slowLagFrames), o.slowLagFrames, o)) {
    const bool near = std::any_of(onsets.begin(), onsets.end(), [&](const Onset& quick) {
      return std::abs(quick.time - slow.time) < o.minGapSeconds;
    });
    if (!near) onsets.push_back(slow);
  }
  std::sort(onsets.begin(), onsets.end(), [](const Onset& a, const Onset& b) { return a.time < b.time; });
  return onsets;
}

}  // namespace tessaly::server::analysis
