#pragma once
// The detector's training set: audio files the administrator copies into
// training_audio/ai/ (machine-made or machine-processed vocals) and
// training_audio/human/ (natural takes) under the server's data folder, and
// the evidence the detector measured in each, cached in the server's
// database by path and content hash so that a file is analysed once.
//
// Threads: scanning runs on the caller's thread (a background job); the
// database serialises the store's calls, so counts may be read meanwhile.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "server/forensics/VocalEvidence.h"

namespace tessaly::server {

class Database;

namespace automl {

inline constexpr const char* kTrainingFolder = "training_audio";
// Larger files are skipped: the analysis holds a take whole in memory.
inline constexpr std::uintmax_t kMaxTrainingFileBytes = 512ull * 1024 * 1024;

struct LabelledEvidence {
  std::string path;  // relative to the data folder
  bool aiMade = false;
  forensics::VocalEvidence evidence;
};

struct TrackCounts {
  std::int64_t ai = 0;
  std::int64_t human = 0;
};

// What one scan did.
struct IngestReport {
  int files = 0;      // audio files found in both folders
  int extracted = 0;  // analysed by this scan
  int cached = 0;     // unchanged since an earlier scan
  int failed = 0;     // could not be read or decoded (kept out of the set)
  int removed = 0;    // cached entries whose file is gone
};

// `done` of `total` files handled so far, after each file.
using IngestProgress = std::function<void(int done, int total)>;

class TrainingSet {
 public:
  // Creates the cache table when missing.
  TrainingSet(Database& db, std::filesystem::path dataFolder);

  // Scans both folders: extracts the evidence of every file that is new or
  // whose content changed, forgets files that are gone. `stop` ends the scan
  // early (what was extracted stays cached).
  IngestReport ingest(const IngestProgress& progress, const std::atomic<bool>& stop);

  TrackCounts counts();
  std::vector<LabelledEvidence> load();

  std::filesystem::path folder(bool aiMade) const;

 private:
  Database& db_;
  std::filesystem::path dataFolder_;
};

// The cache's form of the evidence (numbers only; a JSON text) and back.
std::string evidenceToText(const forensics::VocalEvidence& evidence);
forensics::VocalEvidence evidenceFromText(const std::string& text);

}  // namespace automl
}  // namespace tessaly::server
