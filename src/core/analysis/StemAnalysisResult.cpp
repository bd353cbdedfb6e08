/*
 * Turns the server's JSON for a finished stem job into optional fields, then applies them to the
 * session. Parsing never touches the session, so an answer that fails to parse changes nothing.
 * Applying adds tracks first, because the note step for a "mix" reads the generated stems that the
 * track step fills. With any other target, only that stem and those listed beside it get new
 * notes. The remaining functions are small rules on stem keys.
 */
#include "core/analysis/StemAnalysisResult.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/workspace/EditHistory.h"

namespace tessaly {
namespace {

Result<std::vector<std::string>> stringList(const Json& value, const char* key) {
  if (!value.is_array()) return Error{std::string("\"") + key + "\" must be a list"};
  std::vector<std::string> out;
  for (const Json& e : value) {
    if (!e.is_string()) return Error{std::string("\"") + key + "\" must hold texts"};
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// Every key joins both stem sets, but a channel is added only when none has that key yet. A new
// "guitar2" gets the label "GUITAR2" and the base type "guitar".
void addTracks(TessalyDAWStateBase& s, const std::vector<std::string>& keys, const std::string& target,
               WorkspaceHost& host) {
  for (const std::string& key : keys) {
    s.targetStems.insert(key);
    s.generatedStems.insert(key);
  }
  for (const std::string& key : keys) {
    const bool present = std::any_of(s.channels.begin(), s.channels.end(),
                                     [&](const AudioChannel& c) { return c.key == key; });
    if (present) continue;
    const std::string label = key == "vocals" ? "Vocals" : upper(key);
    // The key is part of the id because several tracks can be made within one millisecond.
    s.channels.push_back({std::to_string(host.nowMillis()) + key, label, key, baseTypeOf(key)});
  }
  if (target == "mix" && !keys.empty()) {
    // The singer's track first when there is one; else the first that can be edited.
    auto editable = std::find(keys.begin(), keys.end(), std::string("vocals"));
    if (editable == keys.end())
      editable = std::find_if(keys.begin(), keys.end(), [](const auto& k) { return k != "instrumental"; });
    s.activeStem = editable != keys.end() ? *editable : keys.front();
  }
}

void takeNotes(TessalyDAWStateBase& s, const StemAnalysisResult& r, const std::string& target) {
  if (target == "mix") {
    if (r.allStemsNotes) {
      s.allStemsNotes = *r.allStemsNotes;
      for (const std::string& stem : r.allStemsNotes->keys()) setCleanBaseline(s, stem);
    }
    // Covers stems of earlier jobs too; addTracks has already added the new ones.
    for (const std::string& stem : s.generatedStems)
      if (stem != "instrumental" && stem != "drums") s.activeSources.insert(stem);
    s.statusMessage = "Downloading audio stems...";
    return;
  }
  const NoteList* notes = r.allStemsNotes ? r.allStemsNotes->find(target) : nullptr;
  // The target's entry in the map wins; the plain "notes" list serves only when the map is absent
  // or lacks the target.
  if (!notes && r.notes) notes = &*r.notes;
  s.allStemsNotes.set(target, notes ? *notes : NoteList{});
  setCleanBaseline(s, target);
  s.generatedStems.insert(target);
  if (target != "instrumental" && target != "drums") s.activeSources.insert(target);
  // Stems that came along (the kit with the drums).
  if (r.validStems)
    for (const std::string& stem : *r.validStems) {
      // The target is done already. Without this skip, a listed target whose notes came in "notes"
      // would be overwritten with an empty list.
      if (stem == target) continue;
      const NoteList* theirs = r.allStemsNotes ? r.allStemsNotes->find(stem) : nullptr;
      s.allStemsNotes.set(stem, theirs ? *theirs : NoteList{});
      setCleanBaseline(s, stem);
      if (stem != "instrumental" && stem != "drums") s.activeSources.insert(stem);
    }
  s.statusMessage = "Downloading audio for " + upper(target) + "...";
}

void takeEnvelopes(TessalyDAWStateBase& s, const StemAnalysisResult& r, WorkspaceHost& host) {
  if (!r.stemRmsData) {
    host.logToSupabase("DEBUG: CRITICAL: No stem_rms_data found in server response.", "INFO");
    return;
  }
  host.logToSupabase(
      "DEBUG: Envelope dictionary received with " + std::to_string(r.stemRmsData->size()) + " stems.",
      "INFO");
  for (const auto& [key, frames] : *r.stemRmsData) {
    s.getChannelState(key).rmsEnvelope = frames;
    host.logToSupabase(
        "DEBUG: Successfully assigned " + std::to_string(frames.size()) + " RMS frames to track: " + key,
        "INFO");
  }
}

void takeDuration(TessalyDAWStateBase& s, const StemAnalysisResult& r) {
  // An absent duration falls back to the session's own, so the loop end is still recomputed. One
  // that is not a number becomes NaN and stops at the check below.
  const double d =
      r.duration ? (r.duration->is_number() ? r.duration->get<double>() : std::nan("")) : s.songDuration;
  if (!(d > 0.0)) return;  // also NaN
  s.songDuration = d;
  // A 200 s song loops to 199.95 s; one of 0.12 s gets the floor of 0.1, not 0.07.
  s.loopEnd = std::max(d - 0.05, 0.1);
  for (TimelineMarker& m : s.markers)
    if (m.id == "mk_end") m.time = s.loopEnd;
}

}  // namespace

Result<StemAnalysisResult> parseStemAnalysisResult(const Json& result) {
  if (!result.is_object()) return Error{"the job result is not a JSON object"};
  StemAnalysisResult r;
  // For each key, null counts as absent and leaves the optional unset, so later steps can tell
  // "not sent" from "sent empty".
  if (auto it = result.find("valid_stems"); it != result.end() && !it->is_null()) {
    auto keys = stringList(*it, "valid_stems");
    if (!keys) return Error{keys.error()};
    r.validStems = *keys;
  }
  if (auto it = result.find("all_stems_notes"); it != result.end() && !it->is_null()) {
    auto notes = stemNotesMapFromJson(*it);
    if (!notes) return Error{notes.error()};
    r.allStemsNotes = std::move(notes).value();
  }
  if (auto it = result.find("notes"); it != result.end() && !it->is_null()) {
    auto notes = noteListFromJson(*it);
    if (!notes) return Error{notes.error()};
    r.notes = std::move(notes).value();
  }
  if (auto it = result.find("stem_rms_data"); it != result.end() && !it->is_null()) {
    if (!it->is_object()) return Error{"\"stem_rms_data\" must be an object"};
    // Set before the loop, so an empty object counts as received with 0 stems rather than as
    // missing.
    r.stemRmsData.emplace();
    for (const auto& [key, frames] : it->items()) {
      if (!frames.is_array()) return Error{"\"stem_rms_data\" of " + key + " must be a list of numbers"};
      std::vector<double> values;
      for (const Json& v : frames) {
        if (!v.is_number()) return Error{"\"stem_rms_data\" of " + key + " must be a list of numbers"};
        values.push_back(v.get<double>());
      }
      r.stemRmsData->emplace_back(key, std::move(values));
    }
  }
  // Kept as raw JSON without a check, so a wrong kind fails nothing here; takeDuration ignores it.
  if (auto it = result.find("duration"); it != result.end() && !it->is_null()) r.duration = *it;
  if (auto it = result.find("producible_stems"); it != result.end() && !it->is_null()) {
    auto keys = stringList(*it, "producible_stems");
    if (!keys) return Error{keys.error()};
    r.producibleStems = *keys;
  }
  return r;
}

Result<std::vector<std::string>> parseStemCapabilities(const Json& answer) {
  if (!answer.is_object() || !answer.contains("stems")) return Error{"the answer has no \"stems\" list"};
  return stringList(answer["stems"], "stems");
}

bool isStemProducible(const TessalyDAWStateBase& state, const std::string& key) {
  // While the list is unset, every key passes; a list that is set but empty lets none pass.
  return !state.producibleStems || state.producibleStems->contains(key);
}

bool isStemOffered(const TessalyDAWStateBase& state, const std::string& key) {
  // A stem the session already has stays offered even when the server cannot make it.
  return state.generatedStems.contains(key) || isStemProducible(state, key);
}

std::vector<std::string> stemsDelivered(const StemAnalysisResult& result, const std::string& target,
                                        const OrderedSet& generatedStems) {
  // For a mix the result is not consulted, so `generatedStems` must be the session's set after the
  // result was taken in.
  if (target == "mix") return {generatedStems.begin(), generatedStems.end()};
  std::vector<std::string> stems{target};
  if (result.validStems)
    for (const std::string& stem : *result.validStems)
      if (stem != target) stems.push_back(stem);
  return stems;
}

void takeStemAnalysisResult(TessalyDAWStateBase& s, const StemAnalysisResult& r, const std::string& target,
                            WorkspaceHost& host) {
  if (r.validStems) addTracks(s, *r.validStems, target, host);
  takeNotes(s, r, target);
  // Set on every call, whatever the result holds, so an earlier unmute of these two tracks does
  // not survive.
  s.getChannelState("instrumental").isMuted = true;
  s.getChannelState("synth").isMuted = true;
  takeEnvelopes(s, r, host);
  takeDuration(s, r);
  if (r.producibleStems) {
    s.producibleStems.emplace();
    for (const std::string& key : *r.producibleStems) s.producibleStems->insert(key);
  }
}

std::vector<std::string> instrumentList(const std::string& uploadType, const std::string& profile,
                                        bool containsVocals, bool containsGuitar,
                                        const std::string& stemKey) {
  // The upload type is checked before the profile, and the classical list ignores both flags.
  // Other profiles start from four keys and append by flag.
  if (uploadType == "stem") return {stemKey};
  if (profile == "classical") return {"piano", "orchestral", "other"};
  std::vector<std::string> keys = {"bass", "drums", "piano", "other"};
  if (containsVocals) keys.insert(keys.end(), {"vocals", "instrumental"});
  if (containsGuitar) keys.push_back("guitar");
  return keys;
}

std::string baseTypeOf(const std::string& stemKey) {
  // Digits inside the key stay; a key made only of digits ends up empty.
  std::string base = stemKey;
  while (!base.empty() && std::isdigit(static_cast<unsigned char>(base.back()))) base.pop_back();
  return base;
}

}  // namespace tessaly
