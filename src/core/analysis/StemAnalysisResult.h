#pragma once
// A finished stem-analysis job (initial analysis, imported stem, generated
// stem) as the server reports it, and how it is taken into the session.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/Json.h"
#include "core/util/Result.h"
#include "core/workspace/TessalyDAWStateBase.h"
#include "core/workspace/WorkspaceHost.h"

namespace tessaly {

struct StemAnalysisResult {
  std::optional<std::vector<std::string>> validStems;                                   // "valid_stems"
  std::optional<StemNotesMap> allStemsNotes;                                            // "all_stems_notes"
  std::optional<NoteList> notes;                                                        // "notes"
  std::optional<std::vector<std::pair<std::string, std::vector<double>>>> stemRmsData;  // "stem_rms_data"
  std::optional<Json> duration;                                                         // "duration", as sent
};

// Checks the kinds of the keys that are read; a wrong kind is an error
// (nothing is taken in then).
Result<StemAnalysisResult> parseStemAnalysisResult(const Json& result);

// Takes a result in, as one change: tracks for new stem keys (never twice),
// notes and their clean baselines, active sources, the muted "instrumental"
// and "synth" tracks, loudness envelopes, the duration with the loop end and
// the end marker. `target` is "mix" or the single stem's key. Taking the same
// result in twice leaves the same session.
void takeStemAnalysisResult(TessalyDAWStateBase& state, const StemAnalysisResult& result,
                            const std::string& target, WorkspaceHost& host);

// The keys sent as "instruments_json" for an upload.
std::vector<std::string> instrumentList(const std::string& uploadType, const std::string& profile,
                                        bool containsVocals, bool containsGuitar, const std::string& stemKey);

// "vocals2" → "vocals": the key without trailing decimal digits.
std::string baseTypeOf(const std::string& stemKey);

}  // namespace tessaly
