#pragma once
// One AI-vocal inspection from its uploaded parts to the JSON answer the
// workstation reads:
//   "file_info"  {"filename", "duration_sec", "sample_rate"}
//   "summary"    {"ai_probability_score" (0..100, one decimal), "verdict",
//                 "features" {"pitch_slew", "grid_lock", "formant_decoupling"}}
//   "waveform"   peak per column, about 1,000 values scaled so the loudest is 1
//   "events"     {"timestamp_sec", "severity" (high/medium), "metric_name",
//                 "detail", "metric_key"} in time order
//   "heatmap"    {"time", "score" (0..1)} per 1-second window, closed by an
//                entry at the end of the audio
// Several parts (the pieces of a drum kit) are mixed and analysed together.
// Pure computation on the caller's thread.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "core/util/Result.h"
#include "server/analysis/Signal.h"
#include "server/forensics/DetectorModel.h"
#include "server/forensics/VocalEvidence.h"

namespace tessaly::server::forensics {

// Longer audio is refused: the analysis holds it whole in memory.
inline constexpr double kMaxInspectionSeconds = 15.0 * 60.0;
inline constexpr int kWaveformColumns = 1000;
inline constexpr double kHeatmapWindowSeconds = 1.0;
inline constexpr std::size_t kMaxEvents = 500;

struct VocalPart {
  std::string fileName;
  std::string_view bytes;  // encoded audio, any format libsndfile reads
};

struct VocalInspection {
  VocalEvidence evidence;
  DetectorFeatures features;
  bool measured = false;  // any evidence at all; without it the score is 0
  double score = 0.0;     // 0..100
};

// `signal` at analysis::kAnalysisRate.
VocalInspection inspectVocal(const analysis::MonoSignal& signal, const DetectorWeights& weights);
// The same from evidence gathered earlier: marked by the weights'
// thresholds, its whole-take features and score.
VocalInspection scoreEvidence(VocalEvidence evidence, const DetectorWeights& weights);

// An error (a sentence for the client) when no part was sent or a part
// cannot be decoded.
Result<nlohmann::ordered_json> answerAiVocalParts(const std::vector<VocalPart>& parts,
                                                  const DetectorWeights& weights);

}  // namespace tessaly::server::forensics
