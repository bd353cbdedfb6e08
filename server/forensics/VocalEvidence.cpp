/*
 * Turns a vocal signal into timed measurements of pitch steps, held notes and spectral envelopes,
 * then reports which share of them looks machine-made in a time window. gatherVocalEvidence tracks
 * pitch, cuts the track into notes and walks them in order, measuring every note alone and against
 * the one before it. EnvelopeReader supplies the envelopes that compareEnvelopes slides against
 * one another. The fast and locked flags are set last by classifyEvidence, so the share methods
 * for transitions and holds mean something once it has run; followsPitch is already decided during
 * measurement.
 */
#include "server/forensics/VocalEvidence.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include "server/analysis/Fft.h"
#include "server/analysis/NoteSegmenter.h"
#include "server/analysis/PitchTracker.h"
#include "server/analysis/StemAnalysis.h"

namespace tessaly::server::forensics {
namespace {

using analysis::DetectedNote;
using analysis::PitchTrack;

constexpr double kMinStepSemitones = 0.9;   // smaller moves are ornaments, not note changes
constexpr double kLegatoGapSeconds = 0.08;  // notes further apart are sung separately
// Reach on either side of the midpoint between two notes, so a measured transit cannot exceed
// about 0.3 s.
constexpr double kTransitReachSeconds = 0.15;
constexpr double kMinHoldSeconds = 0.15;
constexpr int kMinHoldFrames = 10;

// The spectral envelope grid: 20-cent steps from 150 Hz to 5 kHz.
constexpr double kEnvelopeBaseHz = 150.0;
constexpr double kEnvelopeStepCents = 20.0;
constexpr double kEnvelopeTopHz = 5000.0;
constexpr double kCompareLowHz = 350.0, kCompareHighHz = 4000.0;
constexpr int kMaxLagSteps = 35;  // ±7 semitones
constexpr int kMinComparedPoints = 40;
constexpr int kFftSize = 2048;
constexpr int kFramesPerEnvelope = 6;
// Three lag steps (3 * 20 / 100 = 0.6), so a best match one or two steps off is not taken as a
// slide.
constexpr double kMinEnvelopeSlideSemitones = 0.6;
constexpr double kMinSlideMatch = 0.8;
constexpr double kMinSlideGain = 0.05;

// Marks an envelope point or a correlation that could not be measured. Test for it with
// std::isnan, as NaN compares unequal even to itself.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

double middleOf(const DetectedNote& note) {
  return 0.5 * (note.startTime + note.endTime);
}

// Visits the voiced frames with from <= time < to. The start index assumes frame i lies at i *
// hopSeconds, and the loop stops at the first frame at or past `to`, so frames must be in time
// order. A negative `from` is raised to 0 before the cast to an unsigned index.
template <typename Visit>
void forVoicedFrames(const PitchTrack& track, double from, double to, Visit visit) {
  if (track.hopSeconds <= 0.0 || to <= from) return;
  const auto first = static_cast<std::size_t>(std::max(0.0, std::ceil(from / track.hopSeconds)));
  for (std::size_t i = first; i < track.frames.size() && track.frames[i].time < to; ++i)
    if (track.frames[i].voiced) visit(track.frames[i]);
}

// Counts the voiced frames lying strictly between 20 % and 80 % of the step and multiplies by the
// hop. With a 10 ms hop, two such frames give 0.020 s. The notes must differ in pitch, since the
// step is a divisor; the caller ensures this with kMinStepSemitones.
SlewTransition measureTransition(const PitchTrack& track, const DetectedNote& a, const DetectedNote& b) {
  SlewTransition transition;
  transition.time = 0.5 * (a.endTime + b.startTime);
  transition.semitones = b.midi - a.midi;
  // Stopping at the middle of either note keeps the window out of the notes beyond this pair.
  const double from = std::max(middleOf(a), transition.time - kTransitReachSeconds);
  const double to = std::min(middleOf(b), transition.time + kTransitReachSeconds);
  int between = 0;
  forVoicedFrames(track, from, to, [&](const analysis::PitchFrame& frame) {
    // The signed divisor makes this work both ways: 61 is halfway from 60 to 62, and (61 - 62) /
    // -2 is also 0.5.
    const double progress = (frame.midi - a.midi) / transition.semitones;
    if (progress > 0.2 && progress < 0.8) ++between;
  });
  transition.transitSeconds = between * track.hopSeconds;
  return transition;
}

std::optional<GridHold> measureHold(const PitchTrack& track, const DetectedNote& note) {
  const double length = note.endTime - note.startTime;
  if (length < kMinHoldSeconds) return std::nullopt;
  // Cuts the scoop in and the release: a 0.5 s note loses 0.1 s at each end and is read over its
  // middle 0.3 s.
  const double trim = std::max(0.03, 0.2 * length);
  std::vector<double> midi;
  forVoicedFrames(track, note.startTime + trim, note.endTime - trim,
                  [&](const analysis::PitchFrame& frame) { midi.push_back(frame.midi); });
  if (static_cast<int>(midi.size()) < kMinHoldFrames) return std::nullopt;
  std::vector<double> sorted = midi;
  // The median keeps a few stray frames from pulling the offset. With an even count this picks the
  // upper of the two middle values.
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2),
                   sorted.end());
  const double median = sorted[sorted.size() / 2];
  double square = 0.0;
  for (double m : midi) square += (m - median) * (m - median);
  GridHold hold;
  // The whole note is recorded, not the trimmed part, so shares are weighted by full note length.
  hold.start = note.startTime;
  hold.end = note.endTime;
  hold.gridMidi = std::round(median);
  hold.offsetCents = 100.0 * (median - hold.gridMidi);
  hold.wobbleCents = 100.0 * std::sqrt(square / static_cast<double>(midi.size()));
  return hold;
}

// The spectral envelope of a note, in dB on the 20-cent grid (NaN where the
// harmonics do not reach), read at the harmonics of a few frames of its
// middle and joined linearly in log frequency between them.
class EnvelopeReader {
 public:
  // Keeps references to the signal and the track, so both must outlive the reader.
  EnvelopeReader(const analysis::MonoSignal& signal, const PitchTrack& track)
      : signal_(signal), track_(track), fft_(kFftSize), window_(kFftSize), spectrum_(kFftSize / 2 + 1) {
    for (int i = 0; i < kFftSize; ++i)
      window_[static_cast<std::size_t>(i)] =
          static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (kFftSize - 1)));
    // Gives 304 points: 150 Hz to 5 kHz is about 6070 cents, or 303 whole steps plus the starting
    // point.
    points_ = static_cast<int>(1200.0 * std::log2(kEnvelopeTopHz / kEnvelopeBaseHz) / kEnvelopeStepCents) + 1;
  }

  // Sixty steps make an octave, so gridHz(60) is 300 Hz.
  static double gridHz(int j) { return kEnvelopeBaseHz * std::exp2(j * kEnvelopeStepCents / 1200.0); }
  int points() const { return points_; }

  // Averages the dB envelopes of frames from the middle half of the note. A point's mean covers
  // just the frames that reached it; without voiced frames the whole result is NaN, which
  // compareEnvelopes turns into no evidence.
  std::vector<double> noteEnvelope(const DetectedNote& note) {
    const double trim = 0.25 * (note.endTime - note.startTime);
    std::vector<const analysis::PitchFrame*> frames;
    forVoicedFrames(track_, note.startTime + trim, note.endTime - trim,
                    [&](const analysis::PitchFrame& frame) { frames.push_back(&frame); });
    std::vector<double> sum(static_cast<std::size_t>(points_), 0.0);
    std::vector<int> count(static_cast<std::size_t>(points_), 0);
    // kFramesPerEnvelope is a target, not a cap: 30 frames are read at every fifth, giving 6,
    // while 11 frames give a step of 1 and are all read.
    const std::size_t step = std::max<std::size_t>(1, frames.size() / kFramesPerEnvelope);
    for (std::size_t f = 0; f < frames.size(); f += step) {
      const std::vector<double> one = frameEnvelope(*frames[f]);
      for (std::size_t j = 0; j < one.size(); ++j)
        if (!std::isnan(one[j])) {
          sum[j] += one[j];
          ++count[j];
        }
    }
    for (std::size_t j = 0; j < sum.size(); ++j) sum[j] = count[j] > 0 ? sum[j] / count[j] : kNaN;
    return sum;
  }

 private:
  std::vector<double> frameEnvelope(const analysis::PitchFrame& frame) {
    std::vector<double> envelope(static_cast<std::size_t>(points_), kNaN);
    const auto centre = static_cast<std::int64_t>(std::llround(frame.time * signal_.sampleRate));
    // Starts as silence, so a window reaching past either end of the signal is zero-padded.
    std::vector<float> piece(kFftSize, 0.0f);
    for (int i = 0; i < kFftSize; ++i) {
      const std::int64_t at = centre - kFftSize / 2 + i;
      if (at >= 0 && at < static_cast<std::int64_t>(signal_.samples.size()))
        piece[static_cast<std::size_t>(i)] =
            signal_.samples[static_cast<std::size_t>(at)] * window_[static_cast<std::size_t>(i)];
    }
    fft_.forward(piece.data(), spectrum_.data());
    const double f0 = analysis::midiToHz(frame.midi);
    const double binHz = static_cast<double>(signal_.sampleRate) / kFftSize;
    // Stays a little below half the sample rate, the highest frequency the spectrum holds.
    const double top = std::min(kEnvelopeTopHz, 0.45 * signal_.sampleRate);
    std::vector<std::pair<double, double>> harmonics;  // (log2 Hz, dB)
    for (int h = 1; h * f0 <= top; ++h) {
      const double hz = h * f0;
      // Takes the strongest bin within 3 %, about half a semitone, of the harmonic, which
      // tolerates a slightly wrong pitch. With 10 Hz bins, 1000 Hz searches bins 97 to 103. Bin 0,
      // the constant offset, is left out.
      const int low = std::max(1, static_cast<int>(std::floor(hz * 0.97 / binHz)));
      const int high = std::min(fft_.bins() - 1, static_cast<int>(std::ceil(hz * 1.03 / binHz)));
      double peak = 0.0;
      for (int b = low; b <= high; ++b)
        peak = std::max(peak, static_cast<double>(std::abs(spectrum_[static_cast<std::size_t>(b)])));
      // The small addend keeps the logarithm finite when the peak is 0, giving -180 dB.
      harmonics.emplace_back(std::log2(hz), 20.0 * std::log10(peak + 1e-9));
    }
    if (harmonics.size() < 2) return envelope;
    // Grid frequencies rise with j, so k just moves forward. It stops at the second-last harmonic
    // to keep k + 1 valid.
    std::size_t k = 0;
    for (int j = 0; j < points_; ++j) {
      const double at = std::log2(gridHz(j));
      // Nothing is extrapolated: points below the fundamental or above the last harmonic stay NaN.
      if (at < harmonics.front().first || at > harmonics.back().first) continue;
      while (k + 2 < harmonics.size() && harmonics[k + 1].first < at) ++k;
      const auto& [x0, y0] = harmonics[k];
      const auto& [x1, y1] = harmonics[k + 1];
      envelope[static_cast<std::size_t>(j)] = y0 + (y1 - y0) * std::clamp((at - x0) / (x1 - x0), 0.0, 1.0);
    }
    return envelope;
  }

  const analysis::MonoSignal& signal_;
  const PitchTrack& track_;
  analysis::RealFft fft_;
  std::vector<float> window_;
  std::vector<std::complex<float>> spectrum_;
  int points_ = 0;
};

// Pearson correlation of a[j] with b[j + lag] over the compared band; NaN
// when too few points are defined in both.
double correlationAt(const std::vector<double>& a, const std::vector<double>& b, int lag) {
  // The sums give means and variances in one pass. Because means are removed, a note that is
  // simply louder, a constant shift in dB, matches just as well.
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  int n = 0;
  for (int j = 0; j < static_cast<int>(a.size()); ++j) {
    const int k = j + lag;
    if (k < 0 || k >= static_cast<int>(b.size())) continue;
    const double hz = EnvelopeReader::gridHz(j);
    // The band is tested at a's frequency; b's point may lie up to 7 semitones outside it.
    if (hz < kCompareLowHz || hz > kCompareHighHz) continue;
    const double x = a[static_cast<std::size_t>(j)], y = b[static_cast<std::size_t>(k)];
    if (std::isnan(x) || std::isnan(y)) continue;
    sa += x, sb += y, saa += x * x, sbb += y * y, sab += x * y;
    ++n;
  }
  if (n < kMinComparedPoints) return kNaN;
  const double cov = sab - sa * sb / n, va = saa - sa * sa / n, vb = sbb - sb * sb / n;
  // A flat envelope has no variance and so no defined correlation.
  return va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : kNaN;
}

std::optional<FormantMove> compareEnvelopes(const std::vector<double>& a, const std::vector<double>& b,
                                            const DetectedNote& first, const DetectedNote& second) {
  const double atZero = correlationAt(a, b, 0);
  double best = kNaN;
  int bestLag = 0;
  for (int lag = -kMaxLagSteps; lag <= kMaxLagSteps; ++lag) {
    const double c = correlationAt(a, b, lag);
    if (!std::isnan(c) && (std::isnan(best) || c > best)) best = c, bestLag = lag;
  }
  // Without a value at lag 0 there is no baseline for the gain.
  if (std::isnan(best) || std::isnan(atZero)) return std::nullopt;
  FormantMove move;
  move.time = second.startTime;
  move.pitchSemitones = second.midi - first.midi;
  // b[j + lag] matches a[j]: b's envelope sits `lag` steps higher.
  move.envelopeSemitones = bestLag * kEnvelopeStepCents / 100.0;
  move.matchGain = best - atZero;
  // The product is positive when pitch and envelope moved the same way. The gain requirement
  // rejects smooth envelopes that match nearly as well without a slide.
  move.followsPitch = std::abs(move.envelopeSemitones) >= kMinEnvelopeSlideSemitones &&
                      move.envelopeSemitones * move.pitchSemitones > 0.0 && best >= kMinSlideMatch &&
                      move.matchGain >= kMinSlideGain;
  return move;
}

double overlap(double a0, double a1, double b0, double b1) {
  return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}

}  // namespace

// The half-open range lets adjoining windows count a transition once.
double VocalEvidence::fastTransitionShare(double from, double to) const {
  int all = 0, fast = 0;
  for (const SlewTransition& t : transitions)
    if (t.time >= from && t.time < to) ++all, fast += t.fast ? 1 : 0;
  return all ? static_cast<double>(fast) / all : 0.0;
}

double VocalEvidence::lockedHoldShare(double from, double to) const {
  double all = 0.0, locked = 0.0;
  for (const GridHold& h : holds) {
    const double within = overlap(h.start, h.end, from, to);
    all += within;
    if (h.locked) locked += within;
  }
  return all > 0.0 ? locked / all : 0.0;
}

// Rests on followsPitch, which classifyEvidence leaves alone, so changed thresholds do not alter
// this share.
double VocalEvidence::formantFollowShare(double from, double to) const {
  int all = 0, follows = 0;
  for (const FormantMove& m : formantMoves)
    if (m.time >= from && m.time < to) ++all, follows += m.followsPitch ? 1 : 0;
  return all ? static_cast<double>(follows) / all : 0.0;
}

VocalEvidence gatherVocalEvidence(const analysis::MonoSignal& signal) {
  VocalEvidence evidence;
  evidence.duration = signal.duration();
  const PitchTrack track = analysis::trackPitch(signal.samples, analysis::pitchOptionsFor("vocals"));
  const std::vector<DetectedNote> notes = analysis::segmentNotes(track, signal);
  EnvelopeReader envelopes(signal, track);
  std::vector<double> previousEnvelope;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (auto hold = measureHold(track, notes[i])) evidence.holds.push_back(*hold);
    std::vector<double> envelope = envelopes.noteEnvelope(notes[i]);
    if (i > 0) {
      const DetectedNote& a = notes[i - 1];
      const DetectedNote& b = notes[i];
      const bool stepped = std::abs(b.midi - a.midi) >= kMinStepSemitones;
      // The gap limit applies to transitions alone. Formant moves are compared across a pause of
      // any length, since they need no glide between the notes.
      if (stepped && b.startTime - a.endTime <= kLegatoGapSeconds)
        evidence.transitions.push_back(measureTransition(track, a, b));
      if (stepped)
        if (auto move = compareEnvelopes(previousEnvelope, envelope, a, b))
          evidence.formantMoves.push_back(*move);
    }
    // Kept for the next pass so that an envelope is computed once per note. It must follow the
    // comparison, which needs the older envelope and the current one.
    previousEnvelope = std::move(envelope);
  }
  classifyEvidence(evidence, EvidenceThresholds{});
  return evidence;
}

// Overwrites the flags from the stored measurements, so it can be run again with other thresholds
// without analysing the audio again. Both limits are inclusive, and a hold must meet offset and
// wobble together.
void classifyEvidence(VocalEvidence& evidence, const EvidenceThresholds& thresholds) {
  for (SlewTransition& t : evidence.transitions) t.fast = t.transitSeconds <= thresholds.fastTransitSeconds;
  for (GridHold& h : evidence.holds)
    h.locked = std::abs(h.offsetCents) <= thresholds.lockedOffsetCents &&
               h.wobbleCents <= thresholds.lockedWobbleCents;
}

}  // namespace tessaly::server::forensics
