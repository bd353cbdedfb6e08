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
  std::optional<std::vector<std::string>> producibleStems;                              // "producible_stems"
};

// The stem list of the server's capability answer ({"stems": [keys]}).
Result<std::vector<std::string>> parseStemCapabilities(const Json& answer);

// What the workstation says of a stem the server cannot make.
inline constexpr const char* kStemUnavailableText = "Not available on this analysis server";

// The analysis server can make `key`: it said so, or it has not said what it can make.
bool isStemProducible(const TessalyDAWStateBase& state, const std::string& key);
// The session may offer `key`: it is produced already, or the server can make it.
bool isStemOffered(const TessalyDAWStateBase& state, const std::string& key);

// Checks the kinds of the keys that are read; a wrong kind is an error
// (nothing is taken in then).
Result<StemAnalysisResult> parseStemAnalysisResult(const Json& result);

// Takes a result in, as one change: tracks for new stem keys (never twice),
// notes and their clean baselines, active sources, the muted "instrumental"
// and "synth" tracks, loudness envelopes, the duration with the loop end and
// the end marker, what the server can make. `target` is "mix" or the single
// stem's key; stems that came with a single stem (the kit with "drums") are
// taken in beside it. Taking the same result in twice leaves the same session.
void takeStemAnalysisResult(TessalyDAWStateBase& state, const StemAnalysisResult& result,
                            const std::string& target, WorkspaceHost& host);

// The stems a finished job brought, to be given voices: every stem for a
// mix; else the target and what came with it.
std::vector<std::string> stemsDelivered(const StemAnalysisResult& result, const std::string& target,
                                        const OrderedSet& generatedStems);

// The keys sent as "instruments_json" for an upload.
std::vector<std::string> instrumentList(const std::string& uploadType, const std::string& profile,
                                        bool containsVocals, bool containsGuitar, const std::string& stemKey);

// "vocals2" → "vocals": the key without trailing decimal digits.
std::string baseTypeOf(const std::string& stemKey);

}  // namespace tessaly
