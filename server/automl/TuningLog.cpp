/*
 * Records tuning trials in the database and writes chosen weights to the detector's file.
 * startRun() hands out a number, record() adds one row per trial under it, and latestBest() reads
 * the top row of the highest run. Installing weights is separate from the log and works only on
 * files.
 */
#include "server/automl/TuningLog.h"

#include "server/forensics/DetectorModel.h"
#include "server/store/Clock.h"
#include "server/store/Database.h"
#include "server/store/Files.h"

namespace tessaly::server::automl {

TuningLog::TuningLog(Database& db) : db_(db) {
  db_.executeScript(
      "CREATE TABLE IF NOT EXISTS automl_trials ("
      " id INTEGER PRIMARY KEY,"
      " run INTEGER NOT NULL,"
      " trial INTEGER NOT NULL,"
      " f1 REAL NOT NULL,"  // cross-validated
      " params TEXT NOT NULL,"
      " finished_at TEXT NOT NULL)");
}

// Nothing is reserved: a run exists only once its first trial is recorded, so two starts with no
// record between them get the same number. An empty table gives 1.
std::int64_t TuningLog::startRun() {
  const auto row = db_.queryOne("SELECT COALESCE(MAX(run), 0) + 1 FROM automl_trials");
  return intOf((*row)[0]);
}

void TuningLog::record(std::int64_t run, const TuningProgress& trial) {
  db_.execute("INSERT INTO automl_trials (run, trial, f1, params, finished_at) VALUES (?, ?, ?, ?, ?)",
              {run, std::int64_t{trial.trial}, trial.outcome.crossValidatedF1,
               forensics::detectorWeightsJson(trial.outcome.weights).dump(), isoNow()});
}

std::int64_t TuningLog::trialCount() {
  return intOf((*db_.queryOne("SELECT COUNT(*) FROM automl_trials"))[0]);
}

std::optional<BestTrial> TuningLog::latestBest() {
  const auto row = db_.queryOne(
      "SELECT f1, params FROM automl_trials WHERE run = (SELECT MAX(run) FROM automl_trials)"
      " ORDER BY f1 DESC, trial ASC LIMIT 1");
  if (!row) return std::nullopt;
  // std::get throws unless the value is held as a double; the REAL column makes SQLite return even
  // a whole 0 or 1 as floating point.
  const double f1 = std::get<double>((*row)[0]);
  return BestTrial{f1, nlohmann::ordered_json::parse(textOf((*row)[1]))};
}

Status installDetectorWeights(const std::filesystem::path& dataFolder,
                              const forensics::DetectorWeights& weights) {
  const auto file = dataFolder / forensics::kWeightsFileName;
  std::error_code error;
  if (std::filesystem::exists(file, error)) {
    // The copy comes first, and a failure returns before the file in use is touched.
    const auto previous = readWholeFile(file, 1024 * 1024);
    if (!previous) return Error{"The weights file in use could not be read to keep a copy."};
    if (auto kept = writeFileAtomically(dataFolder / kPreviousWeightsFileName, *previous, 0600); !kept)
      return kept;
  }
  return writeFileAtomically(file, forensics::detectorWeightsJson(weights).dump(2) + "\n", 0600);
}

}  // namespace tessaly::server::automl
