/*
 * Keeps a database cache of the vocal evidence measured in labelled audio files and turns it back
 * into a labelled set. ingest() lists both label folders, reuses rows whose content hash and label
 * still match, analyses the other files and stores the outcome, failures included. counts() and
 * load() read only rows that have evidence and do not touch the audio. The evidence is stored as
 * JSON text of raw measurements, and its classification is worked out again on reading.
 */
#include "server/automl/TrainingSet.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "server/analysis/Signal.h"
#include "server/backend/Crypto.h"
#include "server/forensics/AiVocalReport.h"
#include "server/http/Log.h"
#include "server/store/Clock.h"
#include "server/store/Database.h"
#include "server/store/Files.h"

namespace tessaly::server::automl {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const char* labelOf(bool aiMade) {
  return aiMade ? "ai" : "human";
}

struct FoundFile {
  fs::path absolute;
  std::string relative;  // to the data folder, '/'-separated
  bool aiMade = false;
};

// Regular files under `folder`, symbolic links left alone so that nothing
// outside the data folder is read.
void collectFiles(const fs::path& folder, const fs::path& root, bool aiMade, std::vector<FoundFile>& out) {
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    // The link test is needed on its own because is_regular_file() follows links and would accept
    // one that points at a file.
    if (it->is_symlink(ignored) || !it->is_regular_file(ignored)) continue;
    // On an error file_size() returns the largest uintmax_t, so a file whose size cannot be read
    // is skipped here as well.
    if (it->file_size(ignored) > kMaxTrainingFileBytes) {
      logWarning("training audio " + it->path().string() + " is too large; skipped");
      continue;
    }
    out.push_back({it->path(), it->path().lexically_relative(root).generic_string(), aiMade});
  }
}

}  // namespace

TrainingSet::TrainingSet(Database& db, fs::path dataFolder) : db_(db), dataFolder_(std::move(dataFolder)) {
  db_.executeScript(
      "CREATE TABLE IF NOT EXISTS automl_tracks ("
      " path TEXT PRIMARY KEY,"
      " label TEXT NOT NULL CHECK (label IN ('ai', 'human')),"
      " content_hash TEXT NOT NULL,"
      " evidence TEXT,"  // null when the file could not be analysed
      " error TEXT,"
      " analysed_at TEXT NOT NULL)");
}

fs::path TrainingSet::folder(bool aiMade) const {
  return dataFolder_ / kTrainingFolder / labelOf(aiMade);
}

// Each file handled counts under exactly one of extracted, cached or failed, so after a full scan
// the three add up to `files`. The path is the key: a file moved from one folder to the other is
// analysed as new, and its old row is removed.
IngestReport TrainingSet::ingest(const IngestProgress& progress, const std::atomic<bool>& stop) {
  std::vector<FoundFile> files;
  for (const bool aiMade : {true, false}) {
    std::error_code error;
    fs::create_directories(folder(aiMade), error);
    collectFiles(folder(aiMade), dataFolder_, aiMade, files);
  }
  // A directory walk has no fixed order; sorting makes scans and their progress follow the paths.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.relative < b.relative; });

  IngestReport report;
  report.files = static_cast<int>(files.size());
  std::set<std::string> present;
  int done = 0;
  for (const FoundFile& file : files) {
    if (stop.load()) break;
    // Noted before the read, so a file that is there but unreadable keeps its row instead of
    // counting as gone.
    present.insert(file.relative);
    const auto bytes = readWholeFile(file.absolute, kMaxTrainingFileBytes);
    const std::string hash = bytes ? sha256Hex(*bytes) : std::string();
    const auto row = db_.queryOne(
        "SELECT content_hash, label, evidence IS NULL FROM automl_tracks WHERE path = ?", {file.relative});
    // A file that cannot be read never matches and is tried again at the next scan. One that was
    // read but not decoded is remembered by its hash and is not decoded again until its content
    // changes.
    if (bytes && row && textOf((*row)[0]) == hash && textOf((*row)[1]) == labelOf(file.aiMade)) {
      ++(intOf((*row)[2]) ? report.failed : report.cached);  // unchanged: analysed, or known to be unreadable
    } else {
      // Evidence stays null on failure, and `problem` then holds the reason; the null is what
      // keeps the track out of counts() and load().
      SqlValue evidence = nullptr, problem = nullptr;
      if (!bytes) {
        problem = std::string("The file could not be read.");
      } else {
        auto signal =
            analysis::decodeMonoBytes(*bytes, analysis::kAnalysisRate, forensics::kMaxInspectionSeconds,
                                      "The file \"" + file.relative + "\"");
        if (signal)
          evidence = evidenceToText(forensics::gatherVocalEvidence(*signal));
        else
          problem = signal.error();
      }
      if (isNull(evidence)) {
        ++report.failed;
        logWarning("training audio " + file.relative + ": " + textOf(problem));
      } else {
        ++report.extracted;
      }
      // Written straight after each file, so a stopped scan keeps its finished work. The update
      // replaces both evidence and error, so a file that now decodes loses its old error.
      db_.execute(
          "INSERT INTO automl_tracks (path, label, content_hash, evidence, error, analysed_at)"
          " VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (path) DO UPDATE SET label = excluded.label,"
          " content_hash = excluded.content_hash, evidence = excluded.evidence, error = excluded.error,"
          " analysed_at = excluded.analysed_at",
          {file.relative, std::string(labelOf(file.aiMade)), hash, evidence, problem, isoNow()});
    }
    if (progress) progress(++done, report.files);
  }
  // After a stop, `present` lacks the files not reached, and this clean-up would delete their
  // rows, so it is left out.
  if (!stop.load())
    for (const SqlRow& row : db_.query("SELECT path FROM automl_tracks"))
      if (!present.count(textOf(row[0]))) {
        db_.execute("DELETE FROM automl_tracks WHERE path = ?", {row[0]});
        ++report.removed;
      }
  return report;
}

TrackCounts TrainingSet::counts() {
  TrackCounts counts;
  // GROUP BY gives no row for a label without tracks; its count then keeps the initial 0.
  for (const SqlRow& row :
       db_.query("SELECT label, COUNT(*) FROM automl_tracks WHERE evidence IS NOT NULL GROUP BY label"))
    (textOf(row[0]) == "ai" ? counts.ai : counts.human) = intOf(row[1]);
  return counts;
}

std::vector<LabelledEvidence> TrainingSet::load() {
  std::vector<LabelledEvidence> set;
  for (const SqlRow& row : db_.query(
           "SELECT path, label, evidence FROM automl_tracks WHERE evidence IS NOT NULL ORDER BY path")) {
    // A row that does not parse costs only its own track. counts() still includes it, so load()
    // can return fewer tracks than were counted.
    try {
      set.push_back({textOf(row[0]), textOf(row[1]) == "ai", evidenceFromText(textOf(row[2]))});
    } catch (const Json::exception& e) {
      logWarning("training evidence of " + textOf(row[0]) + " is unreadable; left out: " + e.what());
    }
  }
  return set;
}

std::string evidenceToText(const forensics::VocalEvidence& evidence) {
  // Fields are stored by position, so their order must match evidenceFromText(), which also reads
  // rows written by earlier scans.
  Json transitions = Json::array(), holds = Json::array(), moves = Json::array();
  for (const auto& t : evidence.transitions) transitions.push_back({t.time, t.semitones, t.transitSeconds});
  for (const auto& h : evidence.holds)
    holds.push_back({h.start, h.end, h.gridMidi, h.offsetCents, h.wobbleCents});
  for (const auto& m : evidence.formantMoves)
    moves.push_back({m.time, m.pitchSemitones, m.envelopeSemitones, m.matchGain, m.followsPitch});
  return Json{{"duration", evidence.duration},
              {"transitions", transitions},
              {"holds", holds},
              {"formant_moves", moves}}
      .dump();
}

forensics::VocalEvidence evidenceFromText(const std::string& text) {
  // Parsing errors, missing keys or elements and wrong types all throw exceptions derived from
  // Json::exception, which load() catches.
  const Json json = Json::parse(text);
  forensics::VocalEvidence evidence;
  evidence.duration = json.at("duration").get<double>();
  for (const Json& t : json.at("transitions"))
    evidence.transitions.push_back(
        {t.at(0).get<double>(), t.at(1).get<double>(), t.at(2).get<double>(), false});
  for (const Json& h : json.at("holds"))
    evidence.holds.push_back({h.at(0).get<double>(), h.at(1).get<double>(), h.at(2).get<double>(),
                              h.at(3).get<double>(), h.at(4).get<double>(), false});
  for (const Json& m : json.at("formant_moves"))
    evidence.formantMoves.push_back({m.at(0).get<double>(), m.at(1).get<double>(), m.at(2).get<double>(),
                                     m.at(3).get<double>(), m.at(4).get<bool>()});
  // The false values above are placeholders until this call classifies the evidence at the default
  // thresholds. Thresholds are not part of the cache, so they can change without decoding the
  // audio again.
  forensics::classifyEvidence(evidence, forensics::EvidenceThresholds{});
  return evidence;
}

}  // namespace tessaly::server::automl
