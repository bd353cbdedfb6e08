#include "server/analysis/MelodyTracker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "server/analysis/Signal.h"

namespace tessaly::server::analysis {
namespace {

constexpr double kSpreadCents = 100.0;               // a partial votes for fundamentals this close to f / h
constexpr double kSpreadSteps = 10.0;                // table steps per salience bin
constexpr double kRefineCents = 35.0;                // partials this close to h × f0 set the exact frequency
constexpr int kRefineHarmonics = 4;                  // ... of the first few partials
constexpr double kVibratoSemitones = 0.5;            // moves this small cost nothing
constexpr double kSilenceDbfs = -70.0;               // frames whose loudest peak is below this have no melody
constexpr double kRelatedCents = 25.0;               // two candidates this close to a ratio below are related
constexpr int kLevelPartials = 10;                   // partials of the higher of two related notes read
constexpr int kMaxLowPartials = 5 * kLevelPartials;  // ... which reach this far up the lower one's
constexpr double kGhostShare = 0.5;  // a note holding less of the partials it shares is a ghost
// A run of the melody moves down to a candidate at a whole fraction of its
// pitch (within kRootSemitones) that has at least kRootSalience of its
// salience, holds kRootHeldShare of their common partials, and lies nearer
// the melody's mean over kContextSeconds either side.
constexpr double kRootSemitones = 0.35;
constexpr double kRootSalience = 0.8;
constexpr double kRootHeldShare = 0.25;
constexpr double kContextSeconds = 5.0;
constexpr double kOctaveSemitones = 12.0;

// Frequency ratios higher / lower of two candidates whose partials meet:
// the higher may be the lower's upper partials (p / 1), or the lower the
// upper's ghost a fifth below (3 / 2), whose third partial is the upper's
// second.
struct Ratio {
  int higher, lower;
};
constexpr std::array<Ratio, 5> kRelatedRatios{{{2, 1}, {3, 1}, {4, 1}, {5, 1}, {3, 2}}};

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

// The loudest magnitude of `heard` within a bin of `hz`.
double MelodyTracker::partialLevel(std::span<const float> heard, double hz) const {
  const auto centre = static_cast<std::int64_t>(std::lround(hz / binHz_));
  float level = 0.0f;
  for (std::int64_t k = std::max<std::int64_t>(1, centre - 1);
       k <= centre + 1 && k < static_cast<std::int64_t>(heard.size()); ++k)
    level = std::max(level, heard[static_cast<std::size_t>(k)]);
  return level;
}

// How the partials two related notes share divide between them, read from
// `heard` up to the higher note's kLevelPartials-th partial: a shared partial
// splits in proportion to the two notes' envelopes there. A note whose every
// partial is shared (the higher, at a whole ratio) has no envelope of its
// own and gets what the lower's envelope leaves. `highFirst`: the higher
// note is the stronger candidate, which has the benefit of the doubt.
MelodyTracker::SharedPartials MelodyTracker::splitShared(double lowHz, double highHz, int higher, int lower,
                                                         bool highFirst, std::span<const float> heard) const {
  const double topHz = std::min(options_.maxPeakHz, kLevelPartials * highHz);
  const int lowCount = std::min(kMaxLowPartials, static_cast<int>(topHz / lowHz));
  std::array<double, kMaxLowPartials + 3> low{};  // index = partial number
  for (int m = 1; m <= lowCount + 2; ++m) low[static_cast<std::size_t>(m)] = partialLevel(heard, m * lowHz);
  // A note's envelope at a shared partial, from its own (unshared) partials
  // within two of it: the loudest of them for the stronger candidate; for
  // the weaker, the envelope interpolated between the loudest just below and
  // the loudest just above (their geometric mean), so that one stray peak of
  // another instrument on one side makes no envelope.
  const auto envelope = [](std::span<const double> levels, int at, int sharedEvery, bool generous) {
    double below = 0.0, above = 0.0;
    for (int n = std::max(1, at - 2); n < at; ++n)
      if (n % sharedEvery != 0) below = std::max(below, levels[static_cast<std::size_t>(n)]);
    for (int n = at + 1; n <= at + 2 && n < static_cast<int>(levels.size()); ++n)
      if (n % sharedEvery != 0) above = std::max(above, levels[static_cast<std::size_t>(n)]);
    return generous ? std::max(below, above) : std::sqrt(below * above);
  };
  std::array<double, 2 * kLevelPartials + 3> high{};
  if (lower > 1)
    for (int h = 1; h < static_cast<int>(high.size()); ++h)
      high[static_cast<std::size_t>(h)] = partialLevel(heard, h * highHz);
  SharedPartials split;
  for (int k = 1; k * higher <= lowCount; ++k) {
    const int m = k * higher;
    const double shared = low[static_cast<std::size_t>(m)];
    const double lowEnvelope = envelope(low, m, higher, !highFirst);
    double lowShare;
    if (lower == 1) {
      lowShare = std::min(shared, lowEnvelope);
    } else {
      const double highEnvelope = envelope(high, k * lower, lower, highFirst);
      const double both = lowEnvelope + highEnvelope;
      lowShare = both > 0.0 ? shared * lowEnvelope / both : 0.5 * shared;
    }
    split.total += shared;
    split.low += lowShare;
    split.high += shared - lowShare;
  }
  return split;
}

// Where two candidates are related, the one of the pair that holds less than
// half of the partials they share is the other's ghost (an upper partial of
// a low note, or a note below whose partials are mostly the upper one's); if
// that ghost is the stronger candidate, the two swap pitches, so the true
// note takes the stronger salience. A lead an octave above a quieter chord
// tone keeps its place: the chord tone's own partials account for little of
// the lead's.
void MelodyTracker::preferTrueOfRelated(Candidate* slots, std::span<const float> heard) const {
  for (int i = 0; i < kCandidates; ++i) {
    for (int j = i + 1; j < kCandidates; ++j) {
      Candidate *strongerSlot = &slots[i], *weakerSlot = &slots[j];
      if (weakerSlot->salience > strongerSlot->salience) std::swap(strongerSlot, weakerSlot);
      Candidate &stronger = *strongerSlot, &weaker = *weakerSlot;
      if (stronger.salience <= 0.0f || weaker.salience <= 0.0f) continue;
      const bool strongerIsHigher = stronger.midi > weaker.midi;
      const double highHz = midiToHz(strongerIsHigher ? stronger.midi : weaker.midi);
      const double lowHz = midiToHz(strongerIsHigher ? weaker.midi : stronger.midi);
      for (const Ratio& r : kRelatedRatios) {
        if (std::abs(1200.0 * std::log2(highHz * r.lower / (lowHz * r.higher))) >= kRelatedCents) continue;
        const SharedPartials split = splitShared(lowHz, highHz, r.higher, r.lower, strongerIsHigher, heard);
        const double strongerShare = strongerIsHigher ? split.high : split.low;
        if (!(split.total > 0.0)) break;
        const bool swapped = strongerShare < kGhostShare * split.total;
        if (swapped) {
          std::swap(stronger.midi, weaker.midi);
          // An upper-partial ghost was credited only with partials the
          // lower note shares, and keeps only its share of that credit.
          if (strongerIsHigher && r.lower == 1)
            weaker.salience = std::min(weaker.salience,
                                       static_cast<float>(stronger.salience * strongerShare / split.total));
        }
        // The lower note of a whole ratio now in the weaker slot.
        if (r.lower == 1 && strongerIsHigher != swapped)
          weaker.heldOfShared = std::max(weaker.heldOfShared, static_cast<float>(split.low / split.total));
        break;
      }
    }
  }
}

void MelodyTracker::addFrame(std::span<const float> magnitude) {
  addFrame(magnitude, magnitude);
}

void MelodyTracker::addFrame(std::span<const float> voting, std::span<const float> heard) {
  findPeaks(voting);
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
  preferTrueOfRelated(slots, heard);
  std::stable_sort(slots, slots + kCandidates,
                   [](const Candidate& a, const Candidate& b) { return a.salience > b.salience; });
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
  std::vector<float> salience(frames, 0.0f);
  for (std::size_t t = frames; t-- > 0;) {
    if (state != kSilent) {
      const Candidate& chosen = candidatesOf(t)[static_cast<std::size_t>(state)];
      track.frames[t].voiced = true;
      track.frames[t].midi = chosen.midi;
      salience[t] = chosen.salience;
    }
    if (t > 0) state = from[t][state];
  }
  // A run moved to its root still holds its partial's pitch: that is the
  // same note, not another pitch outsounding it.
  std::vector<float> movedFrom(frames, 0.0f);
  fitRunsToTheMelodyAround(track, salience, movedFrom);
  std::vector<float> dominance(frames, 0.0f);
  for (std::size_t t = 0; t < frames; ++t) {
    if (!track.frames[t].voiced) continue;
    const float own = static_cast<float>(track.frames[t].midi);
    dominance[t] = salience[t] / std::max(strongestOtherPitch(t, own, movedFrom[t]), 1e-6f);
  }
  unvoiceRunsOutsounded(track, dominance);
  return track;
}

// Each run of the path at one pitch, against the melody's mean pitch over
// kContextSeconds either side of it:
//  - a lead whose fundamental is weak beside one strong upper partial (a
//    clarinet's twelfth) can be followed on that partial for a note or two.
//    Such a run has a candidate at the whole fraction of its pitch nearly as
//    salient as itself, one that keeps a fair share of their common partials
//    by its own envelope (where a partial's ghost below a note keeps next to
//    none), and that lies nearer the melody around it: the run moves down to
//    that root;
//  - a run more than an octave below the melody around it is unvoiced.
void MelodyTracker::fitRunsToTheMelodyAround(PitchTrack& track, std::vector<float>& salience,
                                             std::vector<float>& movedFrom) const {
  auto& f = track.frames;
  const std::size_t frames = f.size();
  // Sums of the voiced pitches for the melody's mean around a run.
  std::vector<double> pitchSum(frames + 1, 0.0), voicedSum(frames + 1, 0.0);
  for (std::size_t t = 0; t < frames; ++t) {
    pitchSum[t + 1] = pitchSum[t] + (f[t].voiced ? f[t].midi : 0.0);
    voicedSum[t + 1] = voicedSum[t] + (f[t].voiced ? 1.0 : 0.0);
  }
  const auto reach = static_cast<std::size_t>(kContextSeconds / hopSeconds_);
  for (std::size_t t = 0; t < frames;) {
    if (!f[t].voiced) {
      ++t;
      continue;
    }
    std::size_t end = t + 1;
    while (end < frames && f[end].voiced && std::abs(f[end].midi - f[t].midi) <= 0.5) ++end;
    const std::size_t from = t > reach ? t - reach : 0, to = std::min(frames, end + reach);
    const double around = voicedSum[t] - voicedSum[from] + voicedSum[to] - voicedSum[end];
    if (around > 0.0) {
      const double mean = (pitchSum[t] - pitchSum[from] + pitchSum[to] - pitchSum[end]) / around;
      moveRunToItsRoot(track, salience, movedFrom, t, end, mean);
      // The accompaniment crowds the octaves below the lead; a run more
      // than an octave below the melody around it is a chord's note held
      // while the lead rests.
      if (f[t].midi < mean - kOctaveSemitones)
        for (std::size_t u = t; u < end; ++u) f[u].voiced = false;
    }
    t = end;
  }
}

// Moves frames [begin, end) of one run to the candidates at a whole fraction
// of its pitch, when they hold up as its root (see fitRunsToTheMelodyAround);
// `mean` is the melody's mean pitch around the run.
void MelodyTracker::moveRunToItsRoot(PitchTrack& track, std::vector<float>& salience,
                                     std::vector<float>& movedFrom, std::size_t begin, std::size_t end,
                                     double mean) const {
  auto& f = track.frames;
  const double pitch = f[begin].midi;
  for (int ratio = 2; ratio <= 5; ++ratio) {
    const double down = 12.0 * std::log2(ratio);
    if (std::abs(pitch - down - mean) >= std::abs(pitch - mean)) continue;
    std::vector<const Candidate*> roots(end - begin, nullptr);
    std::vector<float> held, relative;
    for (std::size_t t = begin; t < end; ++t) {
      for (const Candidate& c : candidatesOf(t))
        if (c.salience > 0.0f && std::abs(c.midi - (f[t].midi - down)) < kRootSemitones)
          roots[t - begin] = &c;
      const Candidate* root = roots[t - begin];
      held.push_back(root ? root->heldOfShared : 0.0f);
      if (root) relative.push_back(root->salience / std::max(salience[t], 1e-6f));
    }
    if (2 * relative.size() < held.size() || medianOf(std::span(held)) < kRootHeldShare ||
        medianOf(std::span(relative)) < kRootSalience)
      continue;
    for (std::size_t t = begin; t < end; ++t) {
      const Candidate* root = roots[t - begin];
      movedFrom[t] = static_cast<float>(f[t].midi);
      f[t].midi = root ? root->midi : f[t].midi - down;
      if (root) salience[t] = root->salience;
    }
    return;
  }
}

// The salience of frame t's strongest candidate half a semitone or more
// from `midi` and from `alsoOwn` (another pitch of the same note, or 0).
float MelodyTracker::strongestOtherPitch(std::size_t t, float midi, float alsoOwn) const {
  float strongest = 0.0f;
  for (const Candidate& c : candidatesOf(t))
    if (c.salience > 0.0f && std::abs(c.midi - midi) >= 0.5f && std::abs(c.midi - alsoOwn) >= 0.5f)
      strongest = std::max(strongest, c.salience);
  return strongest;
}

// The path holds on to a line for continuity. Where, over a whole run at one
// pitch, another pitch was on average the more salient, the path only held
// on there and the run is not the predominant melody (most often an
// accompaniment's note held on while the lead rests): it is unvoiced.
void MelodyTracker::unvoiceRunsOutsounded(PitchTrack& track, const std::vector<float>& dominance) {
  auto& f = track.frames;
  for (std::size_t t = 0; t < f.size();) {
    if (!f[t].voiced) {
      ++t;
      continue;
    }
    std::size_t end = t + 1;
    double sum = dominance[t];
    while (end < f.size() && f[end].voiced && std::abs(f[end].midi - f[t].midi) <= 0.5)
      sum += dominance[end++];
    if (sum < static_cast<double>(end - t))
      for (std::size_t u = t; u < end; ++u) f[u].voiced = false;
    t = end;
  }
}

}  // namespace tessaly::server::analysis
