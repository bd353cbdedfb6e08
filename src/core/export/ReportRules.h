#pragma once
// The rules the report exports share: which stems have X-Ray data is the
// workspace's; here are the markers a marked stem carries, the session facts
// a dossier is sent, and the file names offered for saving. Pure functions.

#include <optional>
#include <string>
#include <vector>

#include "core/json/Json.h"
#include "core/records/NoteList.h"

namespace tessaly {

struct ReportMarker {
  double timestampSec = 0.0;
  std::string label;
};

// The forensics judge a note likely pitch-corrected when they were analysed
// ("is_analyzed" exactly true) and its "tuning_probability" (absent → 0) lies
// above this.
inline constexpr double kLikelyCorrectedAbove = 0.65;
// That note's tuning probability (0..1); nothing for any other note.
std::optional<double> likelyCorrectedProbability(const NoteRecord& note);

// The markers of a marked stem, in order: one "[TUNE] Pitch Corrected (80%)"
// per note whose analysed forensics put the tuning probability above 0.65
// (at its start), then, when `aiDetectionResult` is given (only for the
// active stem), one "[HIGH] <metric name>" per AI-vocal event.
std::vector<ReportMarker> markedStemMarkers(const NoteList& notes,
                                            const std::optional<Json>& aiDetectionResult);
// As the "markers_json" list: [{"timestamp_sec": …, "label": …}, …].
Json markersToJson(const std::vector<ReportMarker>& markers);

// "session_meta" of a dossier request (compact JSON text).
std::string dossierSessionMeta(const std::string& originalFileName, double songDuration,
                               const std::string& stemKey);

// A number as request text: "12.0" for whole numbers, else its shortest
// decimal form ("12.5").
std::string decimalText(double value);

// The name offered for a report file, without extension: the loaded file's
// name without its last extension, then "_" + `suffix` parts
// ("song_tonegraph", "song_vocals_dossier").
std::string reportFileName(const std::string& originalFileName, const std::string& suffix);

}  // namespace tessaly
