/*
 * Finds how far the target must move to line up with the source, and how well the two then agree.
 * describeTake() reduces a take to pitch, level and onset values on one frame grid. alignTakes()
 * correlates these for a coarse lag, refines it on the waveforms if they are near copies, and then
 * compares the takes frame by frame at that offset to get the confidence and the identical
 * passages. A positive offset means the target is moved later: source time t meets target time t
 * minus the offset.
 */
#include "server/dualtake/TakeAlignment.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>

#include "server/analysis/Fft.h"
#include "server/analysis/StemAnalysis.h"

namespace tessaly::server::dualtake {
namespace {

namespace an = analysis;

// Stands for digital silence too, where the logarithm has no finite value.
constexpr float kFloorDb = -100.0f;
constexpr float kOnsetFloorDb = -60.0f;  // quieter than this is silence for the onsets
constexpr int kOnsetLagFrames = 2;       // the rise is measured over this many frames
// The audio correlation decides the offset to the sample only when the two
// waveforms are this alike (normalised); double-tracks never come close.
constexpr double kSameRecordingCorrelation = 0.8;
// Bounds the cost of the sample-level search, which runs over the window once for each lag tried.
constexpr double kRefineWindowSeconds = 8.0;

std::vector<float> frameLevelsDb(const an::MonoSignal& signal, std::size_t frames, int hop) {
  std::vector<float> levels(frames, kFloorDb);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto centre = static_cast<std::int64_t>(i) * hop;
    // Each level covers four hops centred on the frame, so neighbouring windows overlap and the
    // curve is smooth. An RMS of 0.1 gives -20 dB.
    const double rms = an::rmsOf(signal.samples, centre - hop * 2, centre + hop * 2);
    if (rms > 0) levels[i] = std::max(kFloorDb, static_cast<float>(20.0 * std::log10(rms)));
  }
  return levels;
}

std::vector<float> onsetStrengths(const std::vector<float>& levelsDb) {
  std::vector<float> onsets(levelsDb.size(), 0.0f);
  for (std::size_t i = kOnsetLagFrames; i < levelsDb.size(); ++i) {
    // Raising both levels to the onset floor hides changes within near silence: a rise from -80 to
    // -50 dB counts as 10, not 30. A fall counts as 0, and the first two frames stay 0 as they
    // have nothing to be compared with.
    const float now = std::max(levelsDb[i], kOnsetFloorDb);
    const float before = std::max(levelsDb[i - kOnsetLagFrames], kOnsetFloorDb);
    onsets[i] = std::max(0.0f, now - before);
  }
  return onsets;
}

// Zero mean, unit energy per frame: the correlation of two such sequences
// at a lag is at most 1 (reached only by identical sequences fully overlapping).
std::vector<float> standardised(std::vector<float> values) {
  if (values.empty()) return values;
  const double mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
  double energy = 0.0;
  for (float& v : values) {
    v = static_cast<float>(v - mean);
    energy += static_cast<double>(v) * v;
  }
  // A constant sequence has no energy left after the mean is removed. It becomes all zeros and
  // adds nothing to a correlation, instead of dividing by zero.
  const double scale = energy > 0 ? 1.0 / std::sqrt(energy) : 0.0;
  for (float& v : values) v = static_cast<float>(v * scale);
  return values;
}

// The pitch where voiced (relative to the take's mean voiced pitch), 0 elsewhere.
std::vector<float> pitchFeature(const an::PitchTrack& track) {
  double sum = 0.0;
  int voiced = 0;
  for (const auto& f : track.frames)
    if (f.voiced) sum += f.midi, ++voiced;
  // Taking the mean away lets takes sung in different keys still correlate by their melody: voiced
  // pitches 60 and 64 become -2 and 2. It also places the 0 of unvoiced frames at the middle of
  // the range, where they pull neither way.
  const double mean = voiced ? sum / voiced : 0.0;
  std::vector<float> values(track.frames.size(), 0.0f);
  for (std::size_t i = 0; i < values.size(); ++i)
    if (track.frames[i].voiced) values[i] = static_cast<float>(track.frames[i].midi - mean);
  return values;
}

std::vector<float> voicingFeature(const an::PitchTrack& track) {
  std::vector<float> values(track.frames.size(), 0.0f);
  // Once standardised, unvoiced frames are negative, so pauses that coincide count as agreement
  // just as shared singing does.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = track.frames[i].voiced ? 1.0f : 0.0f;
  return values;
}

// c[L] = Σ s[i] · t[i − L] for L in [−maxLag, maxLag], index L + maxLag.
std::vector<double> crossCorrelation(const std::vector<float>& s, const std::vector<float>& t, int maxLag) {
  // Computed through the FFT, as the direct sum would cost the product of both lengths. The size
  // is a power of two no smaller than the lengths together, so the lags at which the sequences
  // overlap each have their own slot.
  std::vector<double> c(2 * static_cast<std::size_t>(maxLag) + 1, 0.0);
  if (s.empty() || t.empty()) return c;
  int size = 1;
  while (size < static_cast<int>(s.size() + t.size())) size *= 2;
  an::RealFft fft(size);
  std::vector<float> a(size, 0.0f), b(size, 0.0f), r(size, 0.0f);
  std::copy(s.begin(), s.end(), a.begin());
  std::copy(t.begin(), t.end(), b.begin());
  std::vector<std::complex<float>> fa(fft.bins()), fb(fft.bins());
  fft.forward(a.data(), fa.data());
  fft.forward(b.data(), fb.data());
  // Multiplying by the conjugate gives a correlation; without it the result would be a
  // convolution, with the target reversed in time.
  for (int k = 0; k < fft.bins(); ++k) fa[k] *= std::conj(fb[k]);
  fft.inverse(fa.data(), r.data());
  for (int lag = -maxLag; lag <= maxLag; ++lag) {
    // Negative lags sit at the end of the circular result: with size 8, lag -1 is read from index
    // 7. Lags beyond the buffer keep their 0.
    const int index = lag >= 0 ? lag : size + lag;
    if (index >= 0 && index < size) c[lag + maxLag] = r[index] / static_cast<double>(size);
  }
  return c;
}

// Where between its neighbours the true peak of three samples lies (−0.5..0.5).
double parabolicShift(double before, double peak, double after) {
  const double curvature = before - 2.0 * peak + after;
  // Only a downward bend has a peak to locate; a flat or upward one keeps the middle sample.
  if (curvature >= 0.0) return 0.0;
  // The vertex of the parabola through the three points. For 0.5, 1.0 and 0.8 the curvature is
  // -0.7 and the shift 0.5 * -0.3 / -0.7 = 0.21, towards the higher neighbour.
  return std::clamp(0.5 * (before - after) / curvature, -0.5, 0.5);
}

struct CoarseLag {
  double frames = 0.0;          // sub-frame lag
  double onsetAgreement = 0.0;  // the onsets' normalised correlation there
};

// Adds three correlations with equal weight, so one weak cue, such as soft onsets, can be carried
// by the others. Each is standardised first; otherwise the one with the largest units would
// decide.
CoarseLag featureLag(const TakeFeatures& source, const TakeFeatures& target, int maxLag) {
  const auto onsets =
      crossCorrelation(standardised(source.onsetStrength), standardised(target.onsetStrength), maxLag);
  const auto pitch = crossCorrelation(standardised(pitchFeature(source.pitch)),
                                      standardised(pitchFeature(target.pitch)), maxLag);
  const auto voicing = crossCorrelation(standardised(voicingFeature(source.pitch)),
                                        standardised(voicingFeature(target.pitch)), maxLag);
  std::vector<double> combined(onsets.size());
  for (std::size_t k = 0; k < combined.size(); ++k) combined[k] = onsets[k] + pitch[k] + voicing[k];
  // The strongest peak; among equals (takes with nothing to align) the smallest shift.
  std::size_t best = static_cast<std::size_t>(maxLag);
  const auto distance = [&](std::size_t k) { return std::abs(static_cast<long>(k) - maxLag); };
  for (std::size_t k = 0; k < combined.size(); ++k)
    if (combined[k] > combined[best] + 1e-9 ||
        (combined[k] >= combined[best] - 1e-9 && distance(k) < distance(best)))
      best = k;
  double shift = 0.0;
  // A peak at either end of the range has only one neighbour and stays on its whole frame.
  if (best > 0 && best + 1 < combined.size())
    shift = parabolicShift(combined[best - 1], combined[best], combined[best + 1]);
  return {static_cast<double>(best) - maxLag + shift, std::clamp(onsets[best], 0.0, 1.0)};
}

// The sample lag (source sample i matches target sample i − lag) near
// `approxLag` when the two waveforms are one recording; nullopt otherwise.
std::optional<double> sampleLag(const an::MonoSignal& source, const an::MonoSignal& target, double approxLag,
                                int radius) {
  const auto n = static_cast<std::int64_t>(source.samples.size());
  const auto m = static_cast<std::int64_t>(target.samples.size());
  const auto centre = static_cast<std::int64_t>(std::llround(approxLag));
  // The source samples whose partners exist at every lag tried.
  const std::int64_t first = std::max<std::int64_t>(0, centre + radius);
  const std::int64_t last = std::min<std::int64_t>(n, m + centre - radius);
  // Too little overlap to judge, so the caller keeps the coarse lag.
  if (last - first < radius * 4) return std::nullopt;
  const auto window = std::min<std::int64_t>(
      last - first, static_cast<std::int64_t>(kRefineWindowSeconds * source.sampleRate));
  // The loudest stretch of the overlap, in steps of a quarter window.
  std::int64_t begin = first;
  double loudest = -1.0;
  for (std::int64_t at = first; at + window <= last; at += std::max<std::int64_t>(1, window / 4)) {
    const double rms = an::rmsOf(source.samples, at, at + window);
    if (rms > loudest) loudest = rms, begin = at;
  }
  const float* s = source.samples.data();
  const float* t = target.samples.data();
  double sourceEnergy = 0.0;
  for (std::int64_t i = begin; i < begin + window; ++i) sourceEnergy += static_cast<double>(s[i]) * s[i];
  std::vector<double> scores(2 * static_cast<std::size_t>(radius) + 1, 0.0);
  for (int k = -radius; k <= radius; ++k) {
    const std::int64_t lag = centre + k;
    // The target's energy is summed anew for each lag, because its window moves while the source's
    // stands still. Dividing by both energies makes the score independent of gain.
    double dot = 0.0, targetEnergy = 0.0;
    for (std::int64_t i = begin; i < begin + window; ++i) {
      const double other = t[i - lag];
      dot += s[i] * other;
      targetEnergy += other * other;
    }
    scores[k + radius] =
        sourceEnergy > 0 && targetEnergy > 0 ? dot / std::sqrt(sourceEnergy * targetEnergy) : 0.0;
  }
  const auto best = static_cast<std::size_t>(std::max_element(scores.begin(), scores.end()) - scores.begin());
  // Takes that are merely similar stop here; a sample-exact peak between two different
  // performances would mean nothing.
  if (scores[best] < kSameRecordingCorrelation) return std::nullopt;
  double shift = 0.0;
  if (best > 0 && best + 1 < scores.size())
    shift = parabolicShift(scores[best - 1], scores[best], scores[best + 1]);
  return static_cast<double>(centre) + (static_cast<double>(best) - radius) + shift;
}

// Takes a copy because nth_element reorders it. For an even count this is the upper of the two
// middle values: 1, 2, 3, 4 gives 3.
double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// One source frame beside the target at the same aligned time.
struct FramePair {
  double time = 0.0;
  // NaN marks an unvoiced side, so the pitch itself tells whether there is one.
  double sourceMidi = std::nan("");
  double targetMidi = std::nan("");
  float sourceDb = kFloorDb;
  float targetDb = kFloorDb;
  bool sourceVoiced() const { return !std::isnan(sourceMidi); }
  bool targetVoiced() const { return !std::isnan(targetMidi); }
};

std::vector<FramePair> pairFrames(const TakeFeatures& source, const TakeFeatures& target, double offset) {
  std::vector<FramePair> pairs;
  const double hop = source.pitch.hopSeconds;
  if (hop <= 0 || target.pitch.hopSeconds <= 0) return pairs;
  const double targetEnd = target.pitch.frames.size() * target.pitch.hopSeconds;
  for (std::size_t i = 0; i < source.pitch.frames.size(); ++i) {
    const an::PitchFrame& frame = source.pitch.frames[i];
    const double targetTime = frame.time - offset;
    // Source frames with no target beside them are left out, so neither the confidence nor the
    // passages are judged outside the overlap.
    if (targetTime < 0.0 || targetTime >= targetEnd) continue;
    FramePair pair;
    pair.time = frame.time;
    if (frame.voiced) pair.sourceMidi = frame.midi;
    pair.targetMidi = target.pitch.midiAt(targetTime, 1);
    pair.sourceDb = i < source.levelDb.size() ? source.levelDb[i] : kFloorDb;
    // Levels are looked up by the target's own hop, at the nearest frame; an index past the end
    // counts as silence.
    const auto j = static_cast<std::size_t>(std::llround(targetTime / target.pitch.hopSeconds));
    pair.targetDb = j < target.levelDb.size() ? target.levelDb[j] : kFloorDb;
    pairs.push_back(pair);
  }
  return pairs;
}

std::vector<TimeSpan> identicalPassages(const std::vector<FramePair>& pairs, double gainDb, double hop,
                                        const AlignmentOptions& options) {
  std::vector<TimeSpan> regions;
  // How many frames may fail to match without ending a passage. With 5, a match at frame 10
  // survives misses at 11 to 15, and the miss at 16 closes it.
  const auto bridge = static_cast<std::size_t>(std::ceil(options.bridgeSeconds / hop));
  std::optional<std::size_t> start, lastMatch;
  const auto close = [&] {
    if (start && lastMatch) {
      // The passage ends one hop after its last match, so misses that were waiting to be bridged
      // are not included. The small margin lets one of exactly the minimum length pass despite
      // rounding.
      const double from = pairs[*start].time, to = pairs[*lastMatch].time + hop;
      if (to - from >= options.minIdenticalSeconds - 1e-9) regions.push_back({from, to});
    }
    start.reset();
    lastMatch.reset();
  };
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const FramePair& p = pairs[i];
    const bool adjacent = i > 0 && pairs[i].time - pairs[i - 1].time < hop * 1.5;
    if (!adjacent) close();
    const bool match = p.sourceVoiced() && p.targetVoiced() &&
                       std::abs(p.sourceMidi - p.targetMidi) * 100.0 <= options.identicalCents &&
                       std::abs(p.sourceDb - p.targetDb - gainDb) <= options.identicalLevelDb;
    if (match) {
      if (!start) start = i;
      lastMatch = i;
    } else if (lastMatch && i - *lastMatch > bridge) {
      close();
    }
  }
  close();
  return regions;
}

}  // namespace

TakeFeatures describeTake(an::MonoSignal signal, const Progress& progress) {
  TakeFeatures take;
  const an::PitchTrackerOptions options = an::pitchOptionsFor("vocals");
  take.pitch = an::trackPitch(signal.samples, options, progress);
  // Levels use the tracker's hop and frame count, so one index means the same moment in pitch,
  // level and onset. The signal is read here and must be moved only afterwards.
  take.levelDb = frameLevelsDb(signal, take.pitch.frames.size(), options.hop);
  take.onsetStrength = onsetStrengths(take.levelDb);
  take.signal = std::move(signal);
  return take;
}

TakeAlignment alignTakes(const TakeFeatures& source, const TakeFeatures& target,
                         const AlignmentOptions& options) {
  TakeAlignment result;
  const double hop = source.pitch.hopSeconds;
  // Without frames there is nothing to compare, and the default result is returned.
  if (hop <= 0 || source.pitch.frames.empty() || target.pitch.frames.empty()) return result;
  const int maxLag = static_cast<int>(std::ceil(options.maxOffsetSeconds / hop));
  const CoarseLag coarse = featureLag(source, target, maxLag);
  double offset = coarse.frames * hop;
  const double rate = source.signal.sampleRate;
  // The refinement searches two frames to each side of the coarse lag. The source's rate is used
  // for both signals, so the takes have to share one.
  const int hopSamples = static_cast<int>(std::lround(hop * rate));
  if (const auto samples = sampleLag(source.signal, target.signal, offset * rate, hopSamples * 2))
    offset = *samples / rate;
  // Rounding the range up to whole frames and then refining can both pass the limit slightly.
  result.offsetSeconds = std::clamp(offset, -options.maxOffsetSeconds, options.maxOffsetSeconds);

  const auto pairs = pairFrames(source, target, result.offsetSeconds);
  std::size_t both = 0, either = 0;
  double pitchAgreement = 0.0;
  std::vector<double> gains;
  for (const FramePair& p : pairs) {
    if (p.sourceVoiced() || p.targetVoiced()) ++either;
    if (!p.sourceVoiced() || !p.targetVoiced()) continue;
    ++both;
    const double cents = (p.sourceMidi - p.targetMidi) * 100.0;
    // Agreement falls off smoothly: equal pitch counts 1, 60 cents apart about 0.37, and 120 cents
    // about 0.02.
    pitchAgreement += std::exp(-(cents * cents) / (60.0 * 60.0));
    gains.push_back(p.sourceDb - p.targetDb);
  }
  const double pitchScore = both ? pitchAgreement / static_cast<double>(both) : 0.0;
  const double voicingScore = either ? static_cast<double>(both) / static_cast<double>(either) : 0.0;
  // The weights add up to 1. Scores of 0.9 for pitch, 0.8 for voicing and 0.5 for onsets give 0.45
  // + 0.24 + 0.10 = 0.79. The onset part comes from the coarse lag, not the refined one.
  result.confidence =
      std::clamp(0.5 * pitchScore + 0.3 * voicingScore + 0.2 * coarse.onsetAgreement, 0.0, 1.0);
  result.identicalRegions = identicalPassages(pairs, median(gains), hop, options);
  return result;
}

std::vector<PitchPoint> thinPitchLine(const an::PitchTrack& track, double stepSeconds, double shiftSeconds,
                                      double limitSeconds) {
  std::vector<PitchPoint> points;
  for (const an::PitchFrame& frame : track.frames) {
    if (!frame.voiced) continue;
    const double time = frame.time + shiftSeconds;
    // A limit of 0 or less turns off both bounds, so shifted points before 0 are then kept as
    // well.
    if (limitSeconds > 0 && (time < 0.0 || time > limitSeconds)) continue;
    // Spacing is measured from the last point kept, after the shift. The margin keeps a point
    // exactly one step later from being lost to rounding.
    if (!points.empty() && time < points.back().time + stepSeconds - 1e-9) continue;
    points.push_back({time, frame.midi});
  }
  return points;
}

}  // namespace tessaly::server::dualtake
