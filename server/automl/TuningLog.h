#pragma once
// The record of the detector's tuning: every trial of every run in the
// server's database, and the weights file the best trial of a run becomes.
// Thread-safe (the database serialises the calls).

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/util/Result.h"
#include "server/automl/DetectorTuning.h"

namespace tessaly::server {

class Database;

namespace automl {

// The weights file in use before the last tuning, kept beside it.
inline constexpr const char* kPreviousWeightsFileName = "ai_detector_weights.previous.json";

struct BestTrial {
  double f1 = 0.0;
  nlohmann::ordered_json params;  // the weights file's keys
};

class TuningLog {
 public:
  explicit TuningLog(Database& db);  // creates the table when missing

  std::int64_t startRun();
  void record(std::int64_t run, const TuningProgress& trial);
  std::int64_t trialCount();
  // The best trial of the latest run that has one.
  std::optional<BestTrial> latestBest();

 private:
  Database& db_;
};

// Writes `weights` as the detector's weights file in `dataFolder`
// atomically, after copying the file it replaces (if any) to
// kPreviousWeightsFileName.
Status installDetectorWeights(const std::filesystem::path& dataFolder,
                              const forensics::DetectorWeights& weights);

}  // namespace automl
}  // namespace tessaly::server
