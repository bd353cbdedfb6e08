/*
 * Finds the hits in a mono signal and gives each a time, a drum row and an amplitude. The signal
 * becomes one magnitude spectrum per hop; the summed rise between neighbouring spectra yields the
 * onsets, and the band shares of the spectra from an onset on choose its row. Onsets stay indices
 * into the spectra until detectDrumHits turns them into seconds. No state outlives a call.
 */
#include "server/analysis/DrumHits.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "server/analysis/Fft.h"

namespace tessaly::server::analysis {
namespace {

constexpr int kFrame = 1024;
constexpr int kHop = 256;

// Magnitude spectra of every hop (Hann window, frame centred on the hop).
std::vector<std::vector<float>> magnitudes(const MonoSignal& signal) {
  RealFft fft(kFrame);
  std::vector<float> window(kFrame), frame(kFrame);
  for (int i = 0; i < kFrame; ++i)
    window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / kFrame));
  std::vector<std::complex<float>> spectrum(static_cast<std::size_t>(fft.bins()));
  const auto total = static_cast<std::int64_t>(signal.samples.size());
  std::vector<std::vector<float>> out;
  for (std::int64_t centre = 0; centre < total; centre += kHop) {
    for (int i = 0; i < kFrame; ++i) {
      // Frames reach past both ends of the signal and are filled with zeros there, so spectrum t
      // is centred on sample t * kHop even at t = 0, where the frame starts at sample -512.
      const std::int64_t at = centre - kFrame / 2 + i;
      frame[i] = (at >= 0 && at < total) ? signal.samples[static_cast<std::size_t>(at)] * window[i] : 0.0f;
    }
    fft.forward(frame.data(), spectrum.data());
    std::vector<float> magnitude(spectrum.size());
    for (std::size_t k = 0; k < spectrum.size(); ++k) magnitude[k] = std::abs(spectrum[k]);
    out.push_back(std::move(magnitude));
  }
  return out;
}

// Only rises in log magnitude count, so a decaying sound adds nothing, and the logarithm keeps
// loud bins from drowning quiet ones. Frame 0 has no predecessor and stays 0.
std::vector<double> spectralFlux(const std::vector<std::vector<float>>& spectra) {
  std::vector<double> flux(spectra.size(), 0.0);
  for (std::size_t t = 1; t < spectra.size(); ++t)
    for (std::size_t k = 0; k < spectra[t].size(); ++k)
      flux[t] += std::max(0.0, std::log1p(100.0 * spectra[t][k]) - std::log1p(100.0 * spectra[t - 1][k]));
  return flux;
}

// Local maxima clearly above their neighbourhood and above a floor set by
// the loudest onset, at least 50 ms apart.
std::vector<std::size_t> pickOnsets(const std::vector<double>& flux) {
  std::vector<std::size_t> onsets;
  const double peak = flux.empty() ? 0.0 : *std::max_element(flux.begin(), flux.end());
  const double floor = 0.1 * peak;
  const std::size_t minGap = 4;
  // Both neighbours are read, so the first and last frames cannot be onsets; writing t + 1 < size
  // also avoids unsigned wrap-around when flux is empty.
  for (std::size_t t = 1; t + 1 < flux.size(); ++t) {
    if (flux[t] < floor || flux[t] < flux[t - 1] || flux[t] < flux[t + 1]) continue;
    double local = 0.0;
    int count = 0;
    for (std::size_t j = t >= 8 ? t - 8 : 0; j <= std::min(flux.size() - 1, t + 8); ++j, ++count)
      local += flux[j];
    // The mean includes frame t itself and spans 17 frames, fewer near the ends, hence the
    // division by count. With a local mean of 2 the flux must reach 3.
    if (flux[t] < 1.5 * local / count) continue;
    // Of two onsets too close together the earlier one stays, even if the later is stronger.
    if (!onsets.empty() && t - onsets.back() < minGap) continue;
    onsets.push_back(t);
  }
  return onsets;
}

struct BandShares {
  double low = 0.0, lowMid = 0.0, mid = 0.0, high = 0.0;
  double centroidHz = 0.0;
  double decay = 0.0;  // energy 150-300 ms after the hit relative to its first 50 ms
};

double bandEnergy(const std::vector<float>& magnitude, double binHz, double fromHz, double toHz) {
  double sum = 0.0;
  for (std::size_t k = static_cast<std::size_t>(fromHz / binHz); k < magnitude.size() && k * binHz < toHz;
       ++k)
    sum += static_cast<double>(magnitude[k]) * magnitude[k];
  return sum;
}

BandShares describeHit(const std::vector<std::vector<float>>& spectra, std::size_t onset, double binHz) {
  std::vector<float> early(spectra[onset].size(), 0.0f);
  for (std::size_t t = onset; t < std::min(spectra.size(), onset + 5); ++t)
    for (std::size_t k = 0; k < early.size(); ++k) early[k] += spectra[t][k];
  BandShares shares;
  // The tiny addend keeps the divisions below defined for a silent hit.
  const double total = bandEnergy(early, binHz, 20, 1e9) + 1e-12;
  shares.low = bandEnergy(early, binHz, 20, 150) / total;
  shares.lowMid = bandEnergy(early, binHz, 150, 500) / total;
  shares.mid = bandEnergy(early, binHz, 500, 5000) / total;
  shares.high = bandEnergy(early, binHz, 5000, 1e9) / total;
  double weighted = 0.0, sum = 0.0;
  for (std::size_t k = 0; k < early.size(); ++k) weighted += k * binHz * early[k], sum += early[k];
  shares.centroidHz = sum > 0 ? weighted / sum : 0.0;
  const double later = [&] {
    double energy = 0.0;
    for (std::size_t t = onset + 13; t < std::min(spectra.size(), onset + 26); ++t)
      energy += bandEnergy(spectra[t], binHz, 20, 1e9);
    return energy / 13.0;
  }();
  shares.decay = later / (total / 5.0);
  return shares;
}

// The first matching test wins, and what matches none is a snare. A hit with low 0.2, lowMid 0.6,
// high 0.05 and a centroid of 300 Hz passes over kick and cymbals and becomes a mid tom.
int drumRowOf(const BandShares& s) {
  if (s.low > 0.5) return kKickRow;
  if (s.high > 0.45) return s.decay > 0.25 ? kCymbalRow : kHiHatRow;
  if (s.lowMid > 0.5 && s.high < 0.1) {
    if (s.centroidHz < 250.0) return kFloorTomRow;
    return s.centroidHz < 400.0 ? kMidTomRow : kHighTomRow;
  }
  return kSnareRow;
}

}  // namespace

std::vector<DrumHit> detectDrumHits(const MonoSignal& signal) {
  const auto spectra = magnitudes(signal);
  const auto onsets = pickOnsets(spectralFlux(spectra));
  const double binHz = static_cast<double>(signal.sampleRate) / kFrame;
  const double hopSeconds = static_cast<double>(kHop) / signal.sampleRate;
  std::vector<DrumHit> hits;
  for (const std::size_t onset : onsets) {
    DrumHit hit;
    // Flux at an onset compares that frame with the one before, so the hit is placed halfway
    // between their centres: onset 10 at 44100 Hz gives 9.5 * 256 / 44100, about 0.055 s.
    hit.time = std::max(0.0, (static_cast<double>(onset) - 0.5) * hopSeconds);
    hit.row = drumRowOf(describeHit(spectra, onset, binHz));
    const auto begin = static_cast<std::int64_t>(hit.time * signal.sampleRate);
    // The level is taken over the 50 ms from the hit's start, a twentieth of the sample rate.
    hit.amplitude = amplitudeFromRms(rmsOf(signal.samples, begin, begin + signal.sampleRate / 20));
    hits.push_back(hit);
  }
  return hits;
}

}  // namespace tessaly::server::analysis
