#pragma once
// The score of a take from its evidence: a logistic model over three
// features (each a share 0..1: fast transitions, grid-locked held time,
// note pairs whose formants slid with the pitch),
//   score = 100 × 1 / (1 + e^−(bias + Σ weight × feature)).
// Its weights live in the server's data folder (ai_detector_weights.json,
// keys "bias", "pitch_slew", "grid_lock", "formant_decoupling", and the
// evidence thresholds "fast_transit_seconds", "locked_offset_cents",
// "locked_wobble_cents"; any key left out keeps the default shipped here),
// so they can be tuned without a new build (the server's tuning run writes
// them). The file is read per request, so a tuned file takes effect at
// once. Pure apart from that read; any thread.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "core/util/Result.h"
#include "server/forensics/VocalEvidence.h"

namespace tessaly::server::forensics {

inline constexpr const char* kWeightsFileName = "ai_detector_weights.json";

struct DetectorWeights {
  double bias = -4.0;
  double pitchSlew = 6.0;
  double gridLock = 6.0;
  double formantDecoupling = 10.0;
  EvidenceThresholds thresholds;
};

struct DetectorFeatures {
  double pitchSlew = 0.0;          // share of note transitions faster than a voice
  double gridLock = 0.0;           // share of held time locked to the grid
  double formantDecoupling = 0.0;  // share of note pairs whose formants followed the pitch
};

// bias + Σ weight × feature: the score's log-odds; 0 is the 50 % line.
double detectorLogit(const DetectorWeights& weights, const DetectorFeatures& features);
// 0..100.
double aiProbabilityScore(const DetectorWeights& weights, const DetectorFeatures& features);
// What the score means, in the words the workstation shows.
std::string verdictFor(double score);

// The weights of `file`; the defaults when it does not exist. A file that is
// not a JSON object of numbers is an error (the caller logs it and goes on
// with the defaults).
Result<DetectorWeights> loadDetectorWeights(const std::filesystem::path& file);
// The weights as the file holds them, every key written.
nlohmann::ordered_json detectorWeightsJson(const DetectorWeights& weights);

}  // namespace tessaly::server::forensics
