#pragma once
// Tuning the AI-vocal detector on the training set. The search (ParzenSearch)
// chooses the three feature weights and the three evidence thresholds; the
// bias is not searched but fitted: it places the detector's 50 % line where
// it best splits the tracks it is fitted on. Each trial is judged by
// stratified k-fold cross-validation: the bias is fitted on the other folds,
// the held-out fold is classified, and the F1 of the AI-made class over all
// held-out predictions is the trial's score. The trial's weights file uses
// the bias fitted on the whole set.
//
// Pure computation on the caller's thread (a background job).

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "server/automl/TrainingSet.h"
#include "server/forensics/DetectorModel.h"

namespace tessaly::server::automl {

inline constexpr int kMaxFolds = 5;

struct ClassCounts {
  int truePositive = 0, falsePositive = 0, falseNegative = 0, trueNegative = 0;
  // 2·TP / (2·TP + FP + FN); 0 when there is nothing to find and nothing found.
  double f1() const;
};

// The detector's call on each track at `weights` (score ≥ 50 means AI-made),
// counted against the labels.
ClassCounts classify(const std::vector<LabelledEvidence>& set, const forensics::DetectorWeights& weights);

struct TrialOutcome {
  forensics::DetectorWeights weights;  // bias fitted on the whole set
  double crossValidatedF1 = 0.0;
};

// One trial: `weights`' feature weights and thresholds, the bias fitted as
// above. `folds` = min(kMaxFolds, the smaller class), at least 2.
TrialOutcome evaluateTrial(const std::vector<LabelledEvidence>& set,
                           const forensics::DetectorWeights& weights);

struct TuningProgress {
  int trial = 0;  // 1-based
  TrialOutcome outcome;
};

struct TuningResult {
  int trials = 0;  // completed (fewer than asked when stopped)
  TrialOutcome best;
};

// `trials` trials, the first at `current` (the weights in use), then the
// search. `onTrial` runs after each; `stop` ends the run after the trial
// under way. Needs at least one track of each class.
TuningResult tuneDetector(const std::vector<LabelledEvidence>& set, const forensics::DetectorWeights& current,
                          int trials, std::uint32_t seed,
                          const std::function<void(const TuningProgress&)>& onTrial,
                          const std::atomic<bool>& stop);

}  // namespace tessaly::server::automl
