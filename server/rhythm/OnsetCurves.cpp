/*
 * Turns the drums, bass and helper part into weighted onset curves, and separately mixes the same
 * parts into one signal for the beat tracker. For the curves, each part's bands are summed raw
 * into `audible`, then scaled to mean 1, so the weights set a part's share whatever its level. The
 * drums come first and fix the frame rate and the length of the weighted curves.
 */
#include "server/rhythm/OnsetCurves.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tessaly::server::rhythm {
namespace {

double rms(std::span<const float> samples) {
  if (samples.empty()) return 0.0;
  double sum = 0.0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

// Stops at the shorter of the two, so frames of a part that outlasts the drums are dropped.
void addScaled(std::vector<float>& into, const std::vector<float>& band, float weight) {
  const std::size_t n = std::min(into.size(), band.size());
  for (std::size_t i = 0; i < n; ++i) into[i] += weight * band[i];
}

// The bands as they are, added to `audible`, then each scaled to mean 1.
OnsetBands normalisedBands(std::span<const float> mono, int rate, std::vector<float>& audible) {
  OnsetBands bands = onsetBands(mono, rate);
  // Grows to the longest part, so `audible` can have more frames than the other curves.
  if (audible.size() < bands.frames()) audible.resize(bands.frames(), 0.0f);
  for (std::size_t i = 0; i < bands.frames(); ++i) audible[i] += bands.low[i] + bands.mid[i] + bands.high[i];
  normaliseMean(bands.low);
  normaliseMean(bands.mid);
  normaliseMean(bands.high);
  return bands;
}

}  // namespace

Curves makeCurves(const RhythmParts& parts) {
  Curves c;
  const OnsetBands drums = normalisedBands(parts.drums, parts.sampleRate, c.audible);
  c.rate = drums.frameRate;
  const std::size_t n = drums.frames();
  c.strength.assign(n, 0.0f);
  c.body.assign(n, 0.0f);
  c.accent.assign(n, 0.0f);
  c.texture.assign(n, 0.0f);
  for (auto* curve : {&c.strength, &c.body, &c.texture}) {
    addScaled(*curve, drums.low, 1.0f);
    addScaled(*curve, drums.mid, 1.0f);
  }
  // Hats count half towards placing beats and are absent from `body`, so busy hats can't favour a
  // faster beat level.
  addScaled(c.strength, drums.high, 0.5f);
  addScaled(c.texture, drums.high, 1.0f);
  addScaled(c.accent, drums.low, 1.5f);
  addScaled(c.accent, drums.mid, 0.3f);
  addScaled(c.accent, drums.high, 0.3f);
  // The drums' bands must stay first and in this order: `kDrumHighBand` indexes the third. The
  // helper's place varies: 4 after a bass, 3 without one.
  c.cellBands = {drums.low, drums.mid, drums.high};
  c.chroma = drums.chroma;
  bool tonalParts = false;
  const auto addChroma = [&](const OnsetBands& part) {
    // The first tonal part clears the drums' chroma, which stands only when neither bass nor
    // helper was sent; the second adds to the first.
    if (!tonalParts) c.chroma.assign(n, {});
    tonalParts = true;
    for (std::size_t i = 0; i < n && i < part.chroma.size(); ++i)
      for (std::size_t k = 0; k < 12; ++k) c.chroma[i][k] += part.chroma[i][k];
  };
  if (!parts.bass.empty()) {
    const OnsetBands bass = normalisedBands(parts.bass, parts.sampleRate, c.audible);
    std::vector<float> onsets = bass.low;
    addScaled(onsets, bass.mid, 1.0f);
    c.cellBands.push_back(std::move(onsets));
    addChroma(bass);
    for (auto* curve : {&c.strength, &c.body}) {
      addScaled(*curve, bass.low, 0.5f);
      addScaled(*curve, bass.mid, 0.5f);
    }
    addScaled(c.accent, bass.low, 1.0f);
    addScaled(c.accent, bass.mid, 1.0f);
  }
  if (!parts.helper.empty()) {
    const OnsetBands helper = normalisedBands(parts.helper, parts.sampleRate, c.audible);
    for (auto* curve : {&c.strength, &c.body}) addScaled(*curve, helper.mid, 0.25f);
    c.cellBands.push_back(helper.mid);
    addChroma(helper);
    addScaled(c.accent, helper.low, 0.4f);
    addScaled(c.accent, helper.mid, 0.4f);
  }
  // Zero frames occur only when the sample rate isn't positive; the mean then stays 0.
  if (n > 0)
    c.meanStrength = std::accumulate(c.strength.begin(), c.strength.end(), 0.0) / static_cast<double>(n);
  return c;
}

std::vector<float> trackerInput(const RhythmParts& parts) {
  std::vector<float> mix(parts.drums.begin(), parts.drums.end());
  const double drumLevel = rms(parts.drums);
  const auto add = [&](std::span<const float> part, double weight) {
    const double level = rms(part);
    // A near-silent part is skipped, which also keeps the division below from blowing up its
    // noise.
    if (level <= 1e-6) return;
    // Brings the part to `weight` times the drums' level: drums at 0.2 and bass at 0.05 give a
    // gain of 2.8, so the bass lands at 0.14. With silent drums there is no level to match and the
    // weight alone applies.
    const double gain = drumLevel > 1e-6 ? weight * drumLevel / level : weight;
    if (mix.size() < part.size()) mix.resize(part.size(), 0.0f);
    for (std::size_t i = 0; i < part.size(); ++i) mix[i] += static_cast<float>(gain * part[i]);
  };
  add(parts.bass, 0.7);
  add(parts.helper, 0.4);
  return mix;
}

// Takes a copy because `nth_element` reorders it. Four values give the third smallest.
double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace tessaly::server::rhythm
