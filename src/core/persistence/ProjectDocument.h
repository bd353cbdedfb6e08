#pragma once
// "project.json", the session document inside a project archive (.tsp): what
// a save writes, how a load reads it back and how a loaded document becomes
// the session. Pure; the running workspace does the archive, threads and
// engine.

#include <optional>
#include <string>
#include <vector>

#include "core/json/Json.h"
#include "core/util/Result.h"
#include "core/workspace/TessalyDAWStateBase.h"

namespace tessaly {

inline constexpr const char* kProjectDocumentVersion = "1.5.0";

// The session data of a project. Built from the session on the UI thread it
// is cheap (notes, traces and history share their contents) and safe to
// encode on another thread. Read from a file, an `std::nullopt` field was
// absent and leaves the session's value as it is.
struct ProjectDocument {
  std::string projectName = "Tessaly_Session";
  std::string originalFileName = "Unknown File";
  std::string originalFilePath;
  double songDuration = 30.0;  // seconds
  bool isOriginalMixAvailable = true;
  OrderedMap<ChannelState> mixerState;
  // Loudness envelopes that replace those of "mixer_state" (read only).
  OrderedMap<std::vector<double>> stemRmsData;
  std::optional<OrderedSet> targetStems;
  OrderedSet generatedStems;
  StemNotesMap allStemsNotes;
  std::optional<StemTracesMap> allStemsContinuousXray;
  std::string activeStem;
  std::vector<StemNotesMap> undoStack;
  std::vector<StemNotesMap> redoStack;
  std::vector<StemTracesMap> undoStackContinuous;  // read only; never written
  std::vector<StemTracesMap> redoStackContinuous;
  std::optional<std::vector<TimelineMarker>> markers;
  bool isDualContourActive = false;
  Json dualContour1 = Json::array();
  Json dualContour2 = Json::array();
  Json identicalMatchRegions = Json::array();
  std::string dualLabel1;
  std::string dualLabel2;
  // The mix range ("trim_start", "trim_end") and the loop ("loop_enabled",
  // "loop_start", "loop_end"), in seconds. Documents written before they were
  // kept have none: the session's trims stay and the loop follows the
  // duration, as those documents always loaded.
  std::optional<double> trimStart;
  std::optional<double> trimEnd;
  struct Loop {
    bool enabled = false;
    double start = 0.0;
    double end = 30.0;
  };
  std::optional<Loop> loop;
};

ProjectDocument takeProjectDocument(const TessalyDAWStateBase& state);

// The document's text, keys in the archive's order. Each history entry is
// written as the JSON text of its whole notes map.
std::string encodeProjectDocument(const ProjectDocument& document);

// Reads the document. Absent keys take their defaults ("song_duration":
// the latest note end of every stem, at least 30 s); a null note or trace
// list reads as empty and a null marker as an empty one. A value of the
// wrong kind, or a history entry that is not the JSON text of a notes map, is
// an error naming the key.
Result<ProjectDocument> decodeProjectDocument(const std::string& text);

// Takes a loaded document into the session (one change step for the
// caller): names, take-comparison fields, duration and markers (the loop
// and the "mk_end" marker follow the duration unless the document keeps its
// loop), the trims when kept, mixer states and loudness
// envelopes, stems, notes (each stem's notes become its clean point),
// traces, the active stem, the history, and the X-Ray view when the active
// stem's first note carries a contour.
void takeInProjectDocument(TessalyDAWStateBase& state, ProjectDocument document);

}  // namespace tessaly
