/*
 * Turns mono samples into one pitch or an unvoiced mark per hop, in stages that must run in order.
 * Each frame's difference function becomes a short list of candidate pitches with probabilities,
 * and a Viterbi pass over the whole list of frames then settles one bin or no voice for each. The
 * bins only steer the choice: the pitch itself is read back from the nearest candidate, shifted in
 * time to the frame centre and passed to the frequency refiner. Frames stay indexed by hop
 * throughout, which is what lets the finished track be read at arbitrary times by interpolation.
 */
#include "server/analysis/PitchTracker.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/pitch/Yin.h"
#include "server/analysis/FrequencyRefiner.h"
#include "server/analysis/Signal.h"

namespace tessaly::server::analysis {
namespace {

// One trough of a frame's difference function; the lag is kept beside the pitch because the time
// alignment in trackPitch needs the period.
struct Candidate {
  double midi = 0.0;
  double tau = 0.0;  // samples
  double probability = 0.0;
};

// Weights of the thresholds 0.01, 0.02 … 1.00 under a Beta(2, 18) prior
// (mean 0.1), and their running sum, so the prior mass of the thresholds in
// (a, b] is cumulative(b) − cumulative(a).
class ThresholdPrior {
 public:
  ThresholdPrior() {
    double total = 0.0;
    for (int i = 0; i < kCount; ++i) {
      // The last threshold, s = 1, weighs nothing; dividing by the total below makes the running
      // sum end at 1 up to rounding.
      const double s = (i + 1) / 100.0;
      weights_[i] = s * std::pow(1.0 - s, 17.0);
      total += weights_[i];
    }
    double running = 0.0;
    for (int i = 0; i < kCount; ++i) {
      running += weights_[i] / total;
      cumulative_[i] = running;
    }
  }
  // Prior mass of the thresholds ≤ x. An infinite x (no earlier trough)
  // takes every threshold; it must not reach the conversion to int.
  double massUpTo(double x) const {
    // Written as a negation so that NaN also lands here and never reaches the cast.
    if (!(x > 0.0)) return 0.0;
    if (x >= 1.0) return cumulative_[kCount - 1];
    // Entry i holds the threshold (i + 1) / 100, so x = 0.10 gives floor(10.000000001) − 1 = 9,
    // the sum over 0.01 to 0.10. The 1e-9 matters for values such as 0.29, whose product with 100
    // comes out just below 29 and would lose a threshold.
    const int index = static_cast<int>(std::floor(x * 100.0 + 1e-9)) - 1;
    if (index < 0) return 0.0;
    return cumulative_[std::min(index, kCount - 1)];
  }

 private:
  static constexpr int kCount = 100;
  double weights_[kCount]{};
  double cumulative_[kCount]{};
};

// Each trough of the difference function is chosen by the thresholds that
// lie above it but below every earlier trough; a frame whose function never
// dips below a threshold gives that threshold's mass, much reduced, to the
// deepest trough.
std::vector<Candidate> candidatesOf(const std::vector<double>& cmnd, int tauMin, int tauMax, int sampleRate,
                                    const ThresholdPrior& prior) {
  std::vector<Candidate> candidates;
  double earlierMinimum = std::numeric_limits<double>::infinity();
  double deepest = std::numeric_limits<double>::infinity();
  std::size_t deepestIndex = 0;
  // The loop reads one lag either side, so cmnd must hold an entry at tauMax itself.
  for (int tau = std::max(tauMin, 2); tau < tauMax; ++tau) {
    // Strict on the left and loose on the right, so a flat-bottomed trough is taken once, at its
    // first lag.
    if (!(cmnd[tau] < cmnd[tau - 1] && cmnd[tau] <= cmnd[tau + 1])) continue;
    const double b = cmnd[tau];
    const double exactTau = parabolicTroughLag(cmnd, tau);
    // With troughs of 0.30 and then 0.12, the first gets the thresholds above 0.30 and the second
    // those in (0.12, 0.30]. A later trough that is no deeper than an earlier one gets zero, which
    // is how multiples of the true period usually drop out.
    const double mass = std::max(0.0, prior.massUpTo(earlierMinimum) - prior.massUpTo(b));
    candidates.push_back({hzToMidi(sampleRate / exactTau), exactTau, mass});
    if (b < deepest) {
      deepest = b;
      deepestIndex = candidates.size() - 1;
    }
    earlierMinimum = std::min(earlierMinimum, b);
  }
  // A lone trough at 0.4 has less than 0.001 of its own and gains nearly 0.01 here, so a weak
  // frame still offers the path a pitch. This has to come before the erase, which would shift
  // deepestIndex.
  if (!candidates.empty()) candidates[deepestIndex].probability += 0.01 * prior.massUpTo(deepest);
  std::erase_if(candidates, [](const Candidate& c) { return c.probability <= 1e-6; });
  return candidates;
}

// The list stays empty for a frame below the silence level, and decodePath then sees no voiced
// evidence there.
struct FrameCandidates {
  std::vector<Candidate> candidates;
};

// Slides a zero-padded frame over the samples and collects candidates wherever the frame is loud
// enough. The frame count is rounded up, so 1000 samples at a hop of 128 give 8 frames.
std::vector<FrameCandidates> analyseFrames(std::span<const float> samples, const PitchTrackerOptions& o,
                                           const ProgressCallback& progress) {
  // The extra lag keeps the period of minHz inside the exclusive upper bound: 22050 / 60 = 367.5
  // gives 369, so lags up to 368 are searched.
  const int tauMax = static_cast<int>(std::ceil(o.sampleRate / o.minHz)) + 1;
  const int tauMin = std::max(2, static_cast<int>(std::floor(o.sampleRate / o.maxHz)));
  YinDifference difference(o.window, tauMax);
  const ThresholdPrior prior;
  const auto total = static_cast<std::int64_t>(samples.size());
  const auto frameCount = static_cast<std::size_t>((total + o.hop - 1) / o.hop);
  std::vector<FrameCandidates> frames(frameCount);
  std::vector<float> frame(static_cast<std::size_t>(difference.frameLength()));
  const double silencePower = o.silenceRms * o.silenceRms;
  for (std::size_t i = 0; i < frameCount; ++i) {
    // Starting half a window early centres the summed window on i × hop, the time trackPitch gives
    // the frame; positions before the first or past the last sample read as zero.
    const std::int64_t start = static_cast<std::int64_t>(i) * o.hop - o.window / 2;
    for (std::size_t j = 0; j < frame.size(); ++j) {
      const std::int64_t at = start + static_cast<std::int64_t>(j);
      frame[j] = (at >= 0 && at < total) ? samples[static_cast<std::size_t>(at)] : 0.0f;
    }
    // compute has to run first, since cmnd() is read for the frame just computed; its result is
    // compared as a power, hence the squared RMS limit.
    if (difference.compute(frame.data()) >= silencePower)
      frames[i].candidates = candidatesOf(difference.cmnd(), tauMin, tauMax, o.sampleRate, prior);
    if (progress && i % 1024 == 0) progress(0.8 * static_cast<double>(i) / static_cast<double>(frameCount));
  }
  return frames;
}

// Maps between fractional MIDI and state bins. binOf rounds to the nearest bin without limiting
// it, so callers must check the result against 0 and bins.
struct StateGrid {
  double minMidi = 0.0;
  double step = 0.2;  // semitones per bin
  int bins = 0;
  double midiOf(int bin) const { return minMidi + bin * step; }
  int binOf(double midi) const { return static_cast<int>(std::lround((midi - minMidi) / step)); }
};

// Viterbi over voiced and unvoiced copies of each pitch bin. The path's
// voicing and bins come back per frame (-1 = unvoiced).
std::vector<int> decodePath(const std::vector<FrameCandidates>& frames, const StateGrid& grid,
                            const PitchTrackerOptions& o, const ProgressCallback& progress) {
  const int bins = grid.bins;
  const int jump = o.maxJumpBins;
  std::vector<double> logJump(static_cast<std::size_t>(2 * jump + 1));
  double jumpTotal = 0.0;
  // Triangular weights: for a jump of 25 they run 1 … 26 … 1 and sum to 676, so staying in the bin
  // has probability 26 / 676 and the widest move 1 / 676.
  for (int d = -jump; d <= jump; ++d) jumpTotal += jump + 1 - std::abs(d);
  for (int d = -jump; d <= jump; ++d) logJump[d + jump] = std::log((jump + 1 - std::abs(d)) / jumpTotal);
  const double logStay = std::log(1.0 - o.voicingSwitch);
  const double logSwitch = std::log(o.voicingSwitch);
  constexpr double kTrust = 0.5;  // share of a candidate's mass that counts as voiced evidence
  constexpr double kFloor = 1e-12;

  const auto frameCount = frames.size();
  // Back pointer per state: (d + jump) + (2 × jump + 1) when it came from the other voicing.
  std::vector<std::uint8_t> back(frameCount * static_cast<std::size_t>(2 * bins));
  // All states start equal, so the first frame favours neither voicing nor any pitch region
  // beforehand.
  std::vector<double> voiced(bins, 0.0), unvoiced(bins, 0.0), nextVoiced(bins), nextUnvoiced(bins);
  std::vector<double> bestV(bins), bestU(bins), observed(bins);
  std::vector<int> argV(bins), argU(bins);
  const int span = 2 * jump + 1;

  for (std::size_t t = 0; t < frameCount; ++t) {
    std::fill(observed.begin(), observed.end(), 0.0);
    double voicedMass = 0.0;
    for (const auto& c : frames[t].candidates) {
      const int bin = grid.binOf(c.midi);
      // A candidate off the grid is dropped before it adds to voicedMass, so its probability
      // counts towards unvoiced.
      if (bin < 0 || bin >= bins) continue;
      observed[bin] += kTrust * c.probability;
      voicedMass += kTrust * c.probability;
    }
    // The unvoiced share is spread evenly over the bins. With 293 bins, a single candidate of 0.9
    // gives its bin 0.45 while each unvoiced state gets 0.55 / 293, about 0.002.
    const double logUnvoiced = std::log(std::max(kFloor, (1.0 - voicedMass) / bins));
    for (int b = 0; b < bins; ++b) {
      double bv = -1e300, bu = -1e300;
      int av = 0, au = 0;
      const int from = std::max(0, b - jump), to = std::min(bins - 1, b + jump);
      // One scan finds the best predecessor of either voicing; both target states of bin b reuse
      // the pair, so the jump window is not searched again for each.
      for (int p = from; p <= to; ++p) {
        const double w = logJump[p - b + jump];
        if (voiced[p] + w > bv) bv = voiced[p] + w, av = p - b;
        if (unvoiced[p] + w > bu) bu = unvoiced[p] + w, au = p - b;
      }
      bestV[b] = bv, bestU[b] = bu, argV[b] = av, argU[b] = au;
    }
    double top = -1e300;
    std::uint8_t* row = &back[t * static_cast<std::size_t>(2 * bins)];
    for (int b = 0; b < bins; ++b) {
      const double logObserved = std::log(std::max(kFloor, observed[b]));
      const bool voicedFromVoiced = bestV[b] + logStay >= bestU[b] + logSwitch;
      nextVoiced[b] = logObserved + (voicedFromVoiced ? bestV[b] + logStay : bestU[b] + logSwitch);
      // With jump 25 and span 51, a move of −3 is stored as 22 within the same voicing and as 73
      // across. The largest code is 4 × jump + 1, so a byte holds jumps up to 63; a wider one
      // needs a larger type.
      row[b] = static_cast<std::uint8_t>(voicedFromVoiced ? argV[b] + jump : argU[b] + jump + span);
      const bool unvoicedFromUnvoiced = bestU[b] + logStay >= bestV[b] + logSwitch;
      nextUnvoiced[b] = logUnvoiced + (unvoicedFromUnvoiced ? bestU[b] + logStay : bestV[b] + logSwitch);
      row[bins + b] =
          static_cast<std::uint8_t>(unvoicedFromUnvoiced ? argU[b] + jump : argV[b] + jump + span);
      top = std::max({top, nextVoiced[b], nextUnvoiced[b]});
    }
    // Taking the frame's best score off every state keeps the sums from sinking without end over a
    // long file; only differences matter, so the path is unchanged.
    for (int b = 0; b < bins; ++b) voiced[b] = nextVoiced[b] - top, unvoiced[b] = nextUnvoiced[b] - top;
    if (progress && t % 2048 == 0)
      progress(0.8 + 0.2 * static_cast<double>(t) / static_cast<double>(frameCount));
  }

  std::vector<int> path(frameCount, -1);
  if (frameCount == 0) return path;
  int state = 0;
  double best = -1e300;
  for (int b = 0; b < bins; ++b) {
    if (voiced[b] > best) best = voiced[b], state = b;
    if (unvoiced[b] > best) best = unvoiced[b], state = bins + b;
  }
  // Walks back from the best final state. Each pointer in row t names the state at t − 1, so
  // path[t] is written before the state moves on; the one followed at t = 0 leads nowhere that is
  // read.
  for (std::size_t t = frameCount; t-- > 0;) {
    const bool isVoiced = state < bins;
    const int bin = isVoiced ? state : state - bins;
    path[t] = isVoiced ? bin : -1;
    const int code = back[t * static_cast<std::size_t>(2 * bins) + static_cast<std::size_t>(state)];
    const bool switched = code >= span;
    // Undoes the stored code: 73 is at least 51, so the voicing flips and the bin moves by 73 − 51
    // − 25 = −3.
    const int previousBin = bin + (switched ? code - span : code) - jump;
    const bool previousVoiced = switched ? !isVoiced : isVoiced;
    state = previousVoiced ? previousBin : bins + previousBin;
  }
  return path;
}

// The candidate nearest to the path's bin gives the exact pitch; the bin
// centre stands in when no candidate lies within a semitone.
const Candidate* candidateNear(const FrameCandidates& frame, double midi) {
  const Candidate* nearest = nullptr;
  for (const auto& c : frame.candidates)
    if (std::abs(c.midi - midi) < 1.0 &&
        (!nearest || std::abs(c.midi - midi) < std::abs(nearest->midi - midi)))
      nearest = &c;
  // The pointer refers into the frame's own list, so that list must outlive it and stay
  // unmodified.
  return nearest;
}

}  // namespace

// Looks outwards from the frame at or before `time` for a voiced frame on each side and
// interpolates between the two; NaN means no usable pitch, so callers must test for it.
double PitchTrack::midiAt(double time, int maxGapFrames) const {
  if (frames.empty() || hopSeconds <= 0.0) return std::nan("");
  const double position = time / hopSeconds;
  auto lower = static_cast<std::int64_t>(std::floor(position));
  lower = std::clamp<std::int64_t>(lower, 0, static_cast<std::int64_t>(frames.size()) - 1);
  // With maxGapFrames = 2 the left search covers lower down to lower − 2, the right one lower + 1
  // up to lower + 3.
  std::int64_t left = lower, right = lower + 1;
  while (left >= 0 && !frames[left].voiced && lower - left < maxGapFrames) --left;
  while (right < static_cast<std::int64_t>(frames.size()) && !frames[right].voiced &&
         right - lower <= maxGapFrames)
    ++right;
  const bool haveLeft = left >= 0 && frames[left].voiced;
  const bool haveRight = right < static_cast<std::int64_t>(frames.size()) && frames[right].voiced;
  if (haveLeft && haveRight) {
    // The clamp holds the end pitch when `time` lies before the first frame, where the share would
    // be negative.
    const double share =
        std::clamp((time - frames[left].time) / (frames[right].time - frames[left].time), 0.0, 1.0);
    return frames[left].midi + share * (frames[right].midi - frames[left].midi);
  }
  // With voice on one side only, the pitch is held for at most one frame: position 10.4 still
  // takes frame 10, but not frame 9.
  if (haveLeft && position - left <= 1.0) return frames[left].midi;
  if (haveRight && right - position <= 1.0) return frames[right].midi;
  return std::nan("");
}

PitchTrack trackPitch(std::span<const float> samples, const PitchTrackerOptions& options,
                      const ProgressCallback& progress) {
  const auto frames = analyseFrames(samples, options, progress);
  StateGrid grid;
  grid.minMidi = hzToMidi(options.minHz);
  grid.step = options.binCents / 100.0;
  // The floor keeps the top bin's centre at or below maxHz; the + 1 counts bin 0, which sits on
  // minHz.
  grid.bins = static_cast<int>(std::floor((hzToMidi(options.maxHz) - grid.minMidi) / grid.step)) + 1;
  const auto path = decodePath(frames, grid, options, progress);

  PitchTrack track;
  track.hopSeconds = static_cast<double>(options.hop) / options.sampleRate;
  track.frames.resize(frames.size());
  // A frame's difference function compares the window with itself one
  // period later, so its estimate belongs half a period after the frame
  // centre; re-read each voiced frame at its own centre from its neighbours.
  std::vector<double> estimateTime(frames.size(), 0.0);
  for (std::size_t t = 0; t < frames.size(); ++t) {
    PitchFrame& out = track.frames[t];
    out.time = static_cast<double>(t) * track.hopSeconds;
    if (path[t] < 0) continue;
    const double binMidi = grid.midiOf(path[t]);
    const Candidate* exact = candidateNear(frames[t], binMidi);
    out.voiced = true;
    out.midi = exact ? exact->midi : binMidi;
    // Without a candidate the period comes from the bin centre, so each voiced frame still gets an
    // estimate time.
    const double tau = exact ? exact->tau : options.sampleRate / midiToHz(binMidi);
    estimateTime[t] = out.time + 0.5 * tau / options.sampleRate;
  }
  // Results go to a separate array because each frame reads its predecessor's unshifted pitch;
  // writing in place would feed shifted values into the next frame.
  std::vector<double> aligned(frames.size(), 0.0);
  for (std::size_t t = 0; t < frames.size(); ++t) {
    aligned[t] = track.frames[t].midi;
    // The first frame of a voiced run has no voiced predecessor to interpolate from and keeps its
    // own estimate.
    if (t == 0 || !track.frames[t].voiced || !track.frames[t - 1].voiced) continue;
    const double t0 = estimateTime[t - 1], t1 = estimateTime[t];
    // Happens when the lag shrinks by two hops or more from one frame to the next; the estimates
    // are then out of order or coincide, and the division below would be meaningless.
    if (t1 <= t0) continue;
    // For a steady lag of 100 samples and a hop of 128 this is (128 − 50) / 128, about 0.61. Lags
    // over two hops make it negative, which extends the line back beyond the earlier estimate.
    const double share = (track.frames[t].time - t0) / (t1 - t0);
    aligned[t] = track.frames[t - 1].midi + share * (track.frames[t].midi - track.frames[t - 1].midi);
  }
  for (std::size_t t = 0; t < frames.size(); ++t) track.frames[t].midi = aligned[t];
  // Runs after the alignment, so the refiner starts from pitches that belong to their frame
  // centres.
  refineFrequencies(track, samples, options.sampleRate);
  if (progress) progress(1.0);
  return track;
}

}  // namespace tessaly::server::analysis
