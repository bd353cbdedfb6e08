#include "server/analysis/MelodyTracker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "server/analysis/Signal.h"

namespace tessaly::server::analysis {
namespace {

constexpr double kSpreadCents = 100.0;     // a partial votes for fundamentals this close to f / h
constexpr double kSpreadSteps = 10.0;      // table steps per salience bin
constexpr double kRefineCents = 35.0;      // partials this close to h × f0 set the exact frequency
constexpr int kRefineHarmonics = 4;        // ... of the first few partials
constexpr double kVibratoSemitones = 0.5;  // moves this small cost nothing
constexpr double kSilenceDbfs = -70.0;     // frames whose loudest peak is below this have no melody

}  // namespace

MelodyTracker::MelodyTracker(int frameSize, int sampleRate, double hopSeconds, MelodyTrackerOptions options)
    : options_(options),
      binHz_(static_cast<double>(sampleRate) / frameSize),
      hopSeconds_(hopSeconds),
      salienceBins_(static_cast<int>(1200.0 * std::log2(options.maxHz / options.minHz) / options.binCents) +
                    1),
      salience_(static_cast<std::size_t>(salienceBins_)) {
  const double spreadBins = kSpreadCents / options_.binCents;
  spread_.resize(static_cast<std::size_t>(spreadBins * kSpreadSteps) + 1);
  for (std::size_t i = 0; i < spread_.size(); ++i) {
    const double c = std::cos(0.5 * std::numbers::pi * (static_cast<double>(i) / kSpreadSteps) / spreadBins);
    spread_[i] = static_cast<float>(c * c);
  }
  // A full-scale sine under a Hann window peaks at a quarter of the frame.
  silenceFloor_ = 0.25 * frameSize * std::pow(10.0, kSilenceDbfs / 20.0);
}

std::span<const MelodyTracker::Candidate> MelodyTracker::candidatesOf(std::size_t t) const {
  return {candidates_.data() + t * kCandidates, static_cast<std::size_t>(kCandidates)};
}

// Local maxima of the magnitude, their frequency and level refined by a
// parabola through the log magnitudes of the peak bin and its neighbours.
void MelodyTracker::findPeaks(std::span<const float> magnitude) {
  peaks_.clear();
  const auto top =
      std::min<std::size_t>(magnitude.size() - 1, static_cast<std::size_t>(options_.maxPeakHz / binHz_));
  float loudest = 0.0f;
  for (std::size_t k = 1; k < top; ++k) loudest = std::max(loudest, magnitude[k]);
  if (loudest < silenceFloor_) return;
  const float floor = loudest * static_cast<float>(std::pow(10.0, -options_.peakRangeDb / 20.0));
  for (std::size_t k = 1; k < top; ++k) {
    const float m = magnitude[k];
    if (m < floor || m <= magnitude[k - 1] || m < magnitude[k + 1]) continue;
    const double a = std::log(std::max(magnitude[k - 1], 1e-12f)), b = std::log(m),
                 c = std::log(std::max(magnitude[k + 1], 1e-12f));
    const double curve = a - 2.0 * b + c;
    const double offset = curve < 0.0 ? std::clamp(0.5 * (a - c) / curve, -0.5, 0.5) : 0.0;
    peaks_.push_back({(static_cast<double>(k) + offset) * binHz_, std::exp(b - 0.25 * (a - c) * offset)});
  }
}

// Every peak votes for the fundamentals it could be partial h of, with a
// weight that falls with h and with the distance from f / h.
void MelodyTracker::accumulateSalience() {
  std::fill(salience_.begin(), salience_.end(), 0.0f);
  const double spreadBins = kSpreadCents / options_.binCents;
  const double binsPerOctave = 1200.0 / options_.binCents;
  for (const Peak& peak : peaks_) {
    double weight = peak.amplitude;
    for (int h = 1; h <= options_.harmonics; ++h, weight *= options_.harmonicDecay) {
      const double f0 = peak.hz / h;
      if (f0 < options_.minHz / std::exp2(kSpreadCents / 1200.0)) break;
      const double centre = binsPerOctave * std::log2(f0 / options_.minHz);
      const int from = std::max(0, static_cast<int>(std::ceil(centre - spreadBins)));
      const int to = std::min(salienceBins_ - 1, static_cast<int>(std::floor(centre + spreadBins)));
      for (int b = from; b <= to; ++b) {
        const auto step = static_cast<std::size_t>(std::abs(b - centre) * kSpreadSteps + 0.5);
        if (step < spread_.size())
          salience_[static_cast<std::size_t>(b)] += static_cast<float>(weight) * spread_[step];
      }
    }
  }
}

// The fundamental whose first partials lie nearest `roughHz`'s, weighted by
// their level; `roughHz` itself when none is near.
double MelodyTracker::refinedHz(double roughHz) const {
  double sum = 0.0, weights = 0.0;
  const double tolerance = std::exp2(kRefineCents / 1200.0);
  for (int h = 1; h <= kRefineHarmonics; ++h) {
    const double target = h * roughHz;
    const auto near = std::lower_bound(peaks_.begin(), peaks_.end(), target / tolerance,
                                       [](const Peak& p, double hz) { return p.hz < hz; });
    const Peak* best = nullptr;
    for (auto it = near; it != peaks_.end() && it->hz <= target * tolerance; ++it)
      if (!best || std::abs(it->hz - target) < std::abs(best->hz - target)) best = &*it;
    if (!best) continue;
    sum += best->amplitude * best->hz / h;
    weights += best->amplitude;
  }
  return weights > 0.0 ? sum / weights : roughHz;
}

void MelodyTracker::addFrame(std::span<const float> magnitude) {
  findPeaks(magnitude);
  const std::size_t at = candidates_.size();
  candidates_.resize(at + kCandidates);
  if (peaks_.empty()) return;
  accumulateSalience();
  // The strongest local maxima of the salience.
  Candidate* slots = candidates_.data() + at;
  for (int b = 1; b + 1 < salienceBins_; ++b) {
    const float s = salience_[static_cast<std::size_t>(b)];
    if (s <= salience_[b - 1] || s < salience_[b + 1] || s <= slots[kCandidates - 1].salience) continue;
    const double a = salience_[b - 1], c = salience_[b + 1];
    const double curve = a - 2.0 * s + c;
    const double offset = curve < 0.0 ? std::clamp(0.5 * (a - c) / curve, -0.5, 0.5) : 0.0;
    const double roughHz = options_.minHz * std::exp2((b + offset) * options_.binCents / 1200.0);
    int slot = kCandidates - 1;
    while (slot > 0 && slots[slot - 1].salience < s) {
      slots[slot] = slots[slot - 1];
      --slot;
    }
    slots[slot] = {static_cast<float>(roughHz), s};
  }
  for (int i = 0; i < kCandidates; ++i)
    if (slots[i].salience > 0.0f) slots[i].midi = static_cast<float>(hzToMidi(refinedHz(slots[i].midi)));
}

PitchTrack MelodyTracker::finish() const {
  const std::size_t frames = frameCount();
  PitchTrack track;
  track.hopSeconds = hopSeconds_;
  track.frames.resize(frames);
  for (std::size_t t = 0; t < frames; ++t) track.frames[t].time = static_cast<double>(t) * hopSeconds_;
  // The level of loud melody frames: the 90th percentile of the best salience.
  std::vector<float> best;
  for (std::size_t t = 0; t < frames; ++t)
    if (candidatesOf(t)[0].salience > 0.0f) best.push_back(candidatesOf(t)[0].salience);
  if (best.empty()) return track;
  const auto loud = best.begin() + static_cast<std::ptrdiff_t>(0.9 * static_cast<double>(best.size() - 1));
  std::nth_element(best.begin(), loud, best.end());
  const double floor = options_.voicingFloor * *loud;

  // Viterbi over kCandidates voiced states and one silent state (the last).
  constexpr int kStates = kCandidates + 1, kSilent = kCandidates;
  constexpr double kImpossible = -std::numeric_limits<double>::infinity();
  std::vector<std::array<int, kStates>> from(frames);
  std::array<double, kStates> score{}, next{};
  const auto emission = [&](std::size_t t, int state) {
    if (state == kSilent) return 0.0;
    const Candidate& c = candidatesOf(t)[static_cast<std::size_t>(state)];
    if (c.salience <= 0.0f) return kImpossible;
    return std::log(c.salience / floor);
  };
  for (int s = 0; s < kStates; ++s) score[s] = emission(0, s);
  for (std::size_t t = 1; t < frames; ++t) {
    for (int s = 0; s < kStates; ++s) {
      const double here = emission(t, s);
      double bestScore = kImpossible;
      int bestFrom = kSilent;
      for (int p = 0; p < kStates; ++p) {
        if (score[p] == kImpossible) continue;
        double cost = 0.0;
        if ((p == kSilent) != (s == kSilent)) {
          cost = options_.voicingSwitchCost;
        } else if (s != kSilent) {
          const double move = std::abs(candidatesOf(t)[s].midi - candidatesOf(t - 1)[p].midi);
          cost = options_.jumpCost * std::max(0.0, move - kVibratoSemitones);
        }
        if (score[p] - cost > bestScore) bestScore = score[p] - cost, bestFrom = p;
      }
      next[s] = here == kImpossible ? kImpossible : bestScore + here;
      from[t][s] = bestFrom;
    }
    score = next;
  }
  int state = static_cast<int>(std::max_element(score.begin(), score.end()) - score.begin());
  for (std::size_t t = frames; t-- > 0;) {
    if (state != kSilent) {
      track.frames[t].voiced = true;
      track.frames[t].midi = candidatesOf(t)[static_cast<std::size_t>(state)].midi;
    }
    if (t > 0) state = from[t][state];
  }
  return track;
}

}  // namespace tessaly::server::analysis
