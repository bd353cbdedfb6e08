/*
 * Tunes the detector's weights and thresholds against labelled tracks. For each point that the
 * search suggests, evaluateTrial scores the tracks once without a bias, then fits the bias on part
 * of them and counts the calls on the rest. The resulting F1 goes back to the search, which uses
 * it for later points, and the best outcome is kept. The bias is never searched for, since fitBias
 * finds it directly from the scores.
 */
#include "server/automl/DetectorTuning.h"

#include <algorithm>
#include <limits>

#include "server/automl/ParzenSearch.h"
#include "server/forensics/AiVocalReport.h"

namespace tessaly::server::automl {
namespace {

namespace fx = forensics;

// One track as a trial sees it: its log-odds without the bias.
struct Scored {
  double logit = 0.0;
  bool measured = false;  // unmeasured tracks are always called human
  bool aiMade = false;
};

std::vector<Scored> scoreAll(const std::vector<LabelledEvidence>& set, fx::DetectorWeights weights) {
  // The weights are a by-value copy, so the caller's bias survives. Leaving it out lets countAt
  // try different biases on the same scores.
  weights.bias = 0.0;
  std::vector<Scored> scored;
  scored.reserve(set.size());
  for (const LabelledEvidence& track : set) {
    const fx::VocalInspection inspection = fx::scoreEvidence(track.evidence, weights);
    scored.push_back({fx::detectorLogit(weights, inspection.features), inspection.measured, track.aiMade});
  }
  return scored;
}

ClassCounts countAt(const std::vector<const Scored*>& tracks, double bias) {
  ClassCounts counts;
  for (const Scored* t : tracks) {
    const bool calledAi = t->measured && t->logit + bias >= 0.0;
    if (calledAi)
      (t->aiMade ? counts.truePositive : counts.falsePositive)++;
    else
      (t->aiMade ? counts.falseNegative : counts.trueNegative)++;
  }
  return counts;
}

// The bias whose 50 % line splits `tracks` with the best F1: the line is
// swept down through the measured tracks' log-odds and set halfway between
// the last track called AI and the next one.
double fitBias(const std::vector<const Scored*>& tracks) {
  std::vector<const Scored*> measured;
  int aiTotal = 0;
  for (const Scored* t : tracks) {
    // Unmeasured AI-made tracks count here too, so they weigh on F1 as misses wherever the line
    // falls.
    aiTotal += t->aiMade ? 1 : 0;
    if (t->measured) measured.push_back(t);
  }
  std::sort(measured.begin(), measured.end(),
            [](const Scored* a, const Scored* b) { return a->logit > b->logit; });
  const auto f1 = [&](int tp, int fp) { return ClassCounts{tp, fp, aiTotal - tp, 0}.f1(); };
  // This cut also stands when no line scores above 0, for example without a measured AI-made
  // track.
  double bestCut = measured.empty() ? 0.0 : measured.front()->logit + 1.0;  // nobody called AI
  double bestF1 = f1(0, 0);
  int tp = 0, fp = 0;
  for (std::size_t i = 0; i < measured.size(); ++i) {
    (measured[i]->aiMade ? tp : fp)++;
    // Equal log-odds cannot be split by a line, so a cut is considered only after the last of
    // them.
    const bool lastOfEqual = i + 1 == measured.size() || measured[i + 1]->logit < measured[i]->logit;
    if (!lastOfEqual) continue;
    const double below = i + 1 < measured.size() ? measured[i + 1]->logit : measured[i]->logit - 1.0;
    // With AI-made tracks at 4 and 3 and a human one at 1, F1 runs 0.67, 1.0, 0.8. The best cut is
    // halfway between 3 and 1, at 2, and the bias returned is -2.
    if (const double score = f1(tp, fp); score > bestF1)
      bestF1 = score, bestCut = 0.5 * (measured[i]->logit + below);
  }
  return -bestCut;
}

// The pointers refer into the given vector, which must outlive them and not grow.
std::vector<const Scored*> all(const std::vector<Scored>& scored) {
  std::vector<const Scored*> out;
  for (const Scored& s : scored) out.push_back(&s);
  return out;
}

// The order of the dimensions is shared with pointOf and weightsOf, which go by position; change
// all three together.
const std::vector<SearchDimension> kSpace = {
    {"pitch_slew", 0.0, 25.0},          {"grid_lock", 0.0, 25.0},
    {"formant_decoupling", 0.0, 25.0},  {"fast_transit_seconds", 0.005, 0.06},
    {"locked_offset_cents", 2.0, 25.0}, {"locked_wobble_cents", 1.0, 15.0},
};

std::vector<double> pointOf(const fx::DetectorWeights& w) {
  return {w.pitchSlew,
          w.gridLock,
          w.formantDecoupling,
          w.thresholds.fastTransitSeconds,
          w.thresholds.lockedOffsetCents,
          w.thresholds.lockedWobbleCents};
}

fx::DetectorWeights weightsOf(const std::vector<double>& p) {
  fx::DetectorWeights w;
  w.pitchSlew = p[0], w.gridLock = p[1], w.formantDecoupling = p[2];
  w.thresholds = {p[3], p[4], p[5]};
  return w;
}

}  // namespace

double ClassCounts::f1() const {
  // Zero when there is no AI-made track and none was called AI; F1 is then taken as 0 instead of
  // dividing by zero.
  const int denominator = 2 * truePositive + falsePositive + falseNegative;
  return denominator ? 2.0 * truePositive / denominator : 0.0;
}

ClassCounts classify(const std::vector<LabelledEvidence>& set, const fx::DetectorWeights& weights) {
  const std::vector<Scored> scored = scoreAll(set, weights);
  return countAt(all(scored), weights.bias);
}

TrialOutcome evaluateTrial(const std::vector<LabelledEvidence>& set, const fx::DetectorWeights& weights) {
  const std::vector<Scored> scored = scoreAll(set, weights);
  int ai = 0, human = 0;
  for (const Scored& s : scored) (s.aiMade ? ai : human)++;
  // No more folds than the smaller class has tracks, so each can hold out one of either class. A
  // class with a single track still gets two folds, and one of them holds none of it.
  const int folds = std::clamp(std::min(ai, human), 2, kMaxFolds);
  // Stratified: each class dealt round the folds in the set's (path) order.
  std::vector<int> foldOf(scored.size());
  int nextAi = 0, nextHuman = 0;
  for (std::size_t i = 0; i < scored.size(); ++i)
    foldOf[i] = (scored[i].aiMade ? nextAi++ : nextHuman++) % folds;

  ClassCounts heldOut;
  for (int f = 0; f < folds; ++f) {
    std::vector<const Scored*> training, held;
    for (std::size_t i = 0; i < scored.size(); ++i) (foldOf[i] == f ? held : training).push_back(&scored[i]);
    // The bias comes from the other folds alone, so the held-out tracks have no say in the line
    // they are judged by. Counts are summed over the folds and F1 is taken once, which suits folds
    // of very few tracks.
    const ClassCounts counts = countAt(held, fitBias(training));
    heldOut.truePositive += counts.truePositive;
    heldOut.falsePositive += counts.falsePositive;
    heldOut.falseNegative += counts.falseNegative;
    heldOut.trueNegative += counts.trueNegative;
  }
  TrialOutcome outcome{weights, heldOut.f1()};
  // The bias handed on is fitted to all tracks, so classify with these weights may give a
  // different F1 from the held-out one.
  outcome.weights.bias = fitBias(all(scored));
  return outcome;
}

TuningResult tuneDetector(const std::vector<LabelledEvidence>& set, const fx::DetectorWeights& current,
                          int trials, std::uint32_t seed,
                          const std::function<void(const TuningProgress&)>& onTrial,
                          const std::atomic<bool>& stop) {
  ParzenSearch search(kSpace, seed);
  // Only the searched values of the current weights are queued; their bias is dropped and fitted
  // anew.
  search.enqueue(pointOf(current));
  TuningResult result;
  // Below any real F1, so the first trial becomes the best even when it scores 0. On a tie the
  // earlier trial stays.
  result.best.crossValidatedF1 = -1.0;
  for (int trial = 1; trial <= trials && !stop.load(); ++trial) {
    const std::vector<double> point = search.suggest();
    const TrialOutcome outcome = evaluateTrial(set, weightsOf(point));
    search.observe(point, outcome.crossValidatedF1);
    if (outcome.crossValidatedF1 > result.best.crossValidatedF1) result.best = outcome;
    result.trials = trial;
    if (onTrial) onTrial({trial, outcome});
  }
  return result;
}

}  // namespace tessaly::server::automl
