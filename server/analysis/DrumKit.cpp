#include "server/analysis/DrumKit.h"

#include <algorithm>
#include <cmath>

namespace tessaly::server::analysis {
namespace {

constexpr double kLowTopHz = 150.0;
constexpr double kHighFromHz = 4000.0;
// How long a hit must keep sounding to count as ringing: its energy is
// looked at from 80 to 250 ms after the frame.
constexpr double kRingFromSeconds = 0.08;
constexpr double kRingToSeconds = 0.25;
// What no band claims goes to the snare, so the shares never divide by zero.
constexpr float kSnareFloor = 1e-3f;

float rampUp(double x, double from, double to) {
  return static_cast<float>(std::clamp((x - from) / (to - from), 0.0, 1.0));
}
float rampDown(double x, double from, double to) {
  return 1.0f - rampUp(x, from, to);
}

double bandEnergy(const std::vector<float>& magnitude, double binHz, double fromHz, double toHz) {
  double sum = 0.0;
  for (std::size_t k = static_cast<std::size_t>(std::ceil(fromHz / binHz));
       k < magnitude.size() && k * binHz < toHz; ++k)
    sum += static_cast<double>(magnitude[k]) * magnitude[k];
  return sum;
}

// 0..1: how much of the energy around frame t is still there 80–250 ms
// later (the least of those frames, so a next hit does not count).
std::vector<float> ringing(const std::vector<double>& energy, double hopSeconds) {
  const auto from = static_cast<std::size_t>(std::lround(kRingFromSeconds / hopSeconds));
  const auto to = std::max(from, static_cast<std::size_t>(std::lround(kRingToSeconds / hopSeconds)));
  std::vector<float> out(energy.size(), 0.0f);
  for (std::size_t t = 0; t < energy.size(); ++t) {
    double peak = energy[t];
    if (t > 0) peak = std::max(peak, energy[t - 1]);
    if (t + 1 < energy.size()) peak = std::max(peak, energy[t + 1]);
    if (peak <= 1e-12) continue;
    double rest = peak;
    for (std::size_t j = t + from; j <= t + to; ++j)
      rest = std::min(rest, j < energy.size() ? energy[j] : 0.0);
    out[t] = rampUp(rest / peak, 0.03, 0.25);
  }
  return out;
}

// 0..1: 1 for a pitched hit (a few strong bins), 0 for noise, from the
// spectral flatness of 40–500 Hz.
float tonality(const std::vector<float>& magnitude, double binHz) {
  double logSum = 0.0, sum = 0.0;
  int count = 0;
  for (std::size_t k = static_cast<std::size_t>(std::ceil(40.0 / binHz));
       k < magnitude.size() && k * binHz < 500.0; ++k, ++count) {
    const double power = static_cast<double>(magnitude[k]) * magnitude[k];
    logSum += std::log(power + 1e-12);
    sum += power;
  }
  if (count == 0 || sum / count <= 1e-10) return 0.0f;
  const double flatness = std::exp(logSum / count) / (sum / count + 1e-12);
  return rampDown(flatness, 0.15, 0.45);
}

// Where the energy of 30–500 Hz centres (Hz); 0 when there is none. A kick
// sits below about 90 Hz, toms above.
double lowCentroid(const std::vector<float>& magnitude, double binHz) {
  double weighted = 0.0, sum = 0.0;
  for (std::size_t k = static_cast<std::size_t>(std::ceil(30.0 / binHz));
       k < magnitude.size() && k * binHz < 500.0; ++k) {
    const double power = static_cast<double>(magnitude[k]) * magnitude[k];
    weighted += power * k * binHz;
    sum += power;
  }
  return sum > 1e-12 ? weighted / sum : 0.0;
}

// 0..1: how much of a hit is noise (1–5 kHz) beside its low-mid body; a
// snare's body rings like a tom's, but a tom comes without the wires' noise.
float noisiness(const std::vector<float>& magnitude, double binHz) {
  const double body = bandEnergy(magnitude, binHz, 100.0, 500.0);
  const double noise = bandEnergy(magnitude, binHz, 1000.0, 5000.0);
  if (body + noise <= 1e-12) return 0.0f;
  return rampUp(noise / (body + noise), 0.1, 0.4);
}

}  // namespace

const std::array<std::string, kKitPieceCount>& drumKitPieces() {
  static const std::array<std::string, kKitPieceCount> keys{"kick", "snare", "hihat", "toms", "cymbals"};
  return keys;
}

bool isDrumKitPiece(const std::string& stemKey) {
  const auto& keys = drumKitPieces();
  return std::find(keys.begin(), keys.end(), stemKey) != keys.end();
}

DrumKitMasks::DrumKitMasks(const std::vector<std::vector<float>>& drumMagnitude, double binHz,
                           double hopSeconds) {
  const std::size_t frames = drumMagnitude.size();
  const std::size_t bins = frames ? drumMagnitude[0].size() : 0;
  std::vector<double> low(frames), high(frames), centroid(frames);
  frames_.resize(frames);
  for (std::size_t t = 0; t < frames; ++t) {
    low[t] = bandEnergy(drumMagnitude[t], binHz, 30.0, kLowTopHz);
    high[t] = bandEnergy(drumMagnitude[t], binHz, kHighFromHz, 1e9);
    frames_[t].tom = tonality(drumMagnitude[t], binHz) * (1.0f - noisiness(drumMagnitude[t], binHz));
    centroid[t] = lowCentroid(drumMagnitude[t], binHz);
  }
  const auto lowRinging = ringing(low, hopSeconds), highRinging = ringing(high, hopSeconds);
  for (std::size_t t = 0; t < frames; ++t) {
    frames_[t].lowTom = frames_[t].tom * std::max(rampUp(centroid[t], 90.0, 120.0), lowRinging[t]);
    frames_[t].highRinging = highRinging[t];
  }
  bins_.resize(bins);
  for (std::size_t k = 0; k < bins; ++k) {
    const double hz = k * binHz;
    bins_[k] = {rampDown(hz, 100.0, 160.0), rampUp(hz, 90.0, 140.0) * rampDown(hz, 400.0, 700.0),
                rampUp(hz, 400.0, 800.0) * rampDown(hz, 5000.0, 8000.0), rampUp(hz, 5000.0, 7000.0),
                rampUp(hz, 3000.0, 5000.0)};
  }
}

std::array<float, kKitPieceCount> DrumKitMasks::sharesAt(std::size_t t, std::size_t k) const {
  const Frame& f = frames_.empty() ? Frame{} : frames_[std::min(t, frames_.size() - 1)];
  const BinBands& b = bins_[std::min(k, bins_.size() - 1)];
  std::array<float, kKitPieceCount> shares{
      b.low * (1.0f - f.lowTom),                          // kick
      b.lowMid * (1.0f - f.tom) + b.noise + kSnareFloor,  // snare
      b.hat * (1.0f - f.highRinging),                     // hihat
      b.lowMid * f.tom + b.low * f.lowTom,                // toms
      b.cymbal * f.highRinging,                           // cymbals
  };
  float total = 0.0f;
  for (const float s : shares) total += s;
  for (float& s : shares) s /= total;
  return shares;
}

}  // namespace tessaly::server::analysis
