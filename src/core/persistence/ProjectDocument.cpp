/*
 * Turns the session into the text of "project.json" and back. Saving copies the session into a
 * ProjectDocument and encodes that; loading decodes the text into a fresh ProjectDocument, then
 * moves it into the session. Decoding checks the kind of the values it reads and returns at the
 * first failing step, so the session isn't touched until a whole document has been read. Two
 * orders matter: the notes are read before the duration, which may be derived from them, and the
 * take-in sets some session fields before others that build on them.
 */
#include "core/persistence/ProjectDocument.h"

#include <algorithm>

#include "core/json/FieldReader.h"
#include "core/json/UntrustedJson.h"
#include "core/workspace/EditHistory.h"

namespace tessaly {
namespace {

Json list(const OrderedSet& set) {
  Json out = Json::array();
  for (const std::string& key : set) out.push_back(key);
  return out;
}

// Each snapshot is dumped to text and stored as a JSON string, not as a nested object: a map with
// one empty stem "bass" becomes the string {"bass":[]}. readHistory undoes this with a second
// parse per entry, so both must change together.
template <class Map>
Json historyTexts(const std::vector<Map>& stack) {
  Json out = Json::array();
  for (const Map& snapshot : stack) out.push_back(toJson(snapshot).dump());
  return out;
}

// The stacks of continuous traces are left out here, although readHistories still accepts them
// from a document that has them.
Json historyJson(const ProjectDocument& d) {
  Json history = Json::object();
  history["undo_stack"] = historyTexts(d.undoStack);
  history["redo_stack"] = historyTexts(d.redoStack);
  return history;
}

// A null list of a stem reads as an empty one.
Json withoutNullLists(const Json& object) {
  // The argument is const and belongs to the parsed document, so the nulls are replaced in a copy.
  // Only direct members are changed; a null deeper inside a list stays for the map reader to
  // judge.
  Json copy = object;
  for (auto& [key, value] : copy.items())
    if (value.is_null()) value = Json::array();
  return copy;
}

// Gives messages such as: project "markers" must be a list.
Error wrongKind(const std::string& key, const std::string& expected) {
  return Error{"project \"" + key + "\" must be " + expected};
}

Result<OrderedSet> readTextList(const Json& value, const std::string& key) {
  if (!value.is_array()) return wrongKind(key, "a list of texts");
  OrderedSet out;
  for (const Json& e : value) {
    if (!e.is_string()) return wrongKind(key, "a list of texts");
    out.insert(e.get<std::string>());
  }
  return out;
}

// Also passed to readHistory as its map reader, so a snapshot in the history follows the same
// rules as "all_stems_notes", null lists included. The key serves only the error text.
Result<StemNotesMap> readNotesMap(const Json& value, const std::string& key) {
  if (!value.is_object()) return wrongKind(key, "an object of note lists");
  auto map = stemNotesMapFromJson(withoutNullLists(value));
  if (!map) return Error{"project \"" + key + "\": " + map.error()};
  return map;
}

Result<StemTracesMap> readTracesMap(const Json& value, const std::string& key) {
  if (!value.is_object()) return wrongKind(key, "an object of traces");
  auto map = stemTracesMapFromJson(withoutNullLists(value));
  if (!map) return Error{"project \"" + key + "\": " + map.error()};
  return map;
}

// A history list: JSON texts, each the whole map of one snapshot.
template <class Map, class ReadMap>
Result<std::vector<Map>> readHistory(const Json& history, const char* name, ReadMap readMap) {
  // Errors name the list by its path, for example "history.undo_stack", because the bare name
  // wouldn't show that it sits inside "history".
  const std::string key = std::string("history.") + name;
  std::vector<Map> out;
  const auto it = history.find(name);
  // A missing list and a null one both give an empty stack and no error.
  if (it == history.end() || it->is_null()) return out;
  if (!it->is_array()) return wrongKind(key, "a list of texts");
  out.reserve(it->size());
  for (const Json& entry : *it) {
    if (!entry.is_string()) return wrongKind(key, "a list of texts");
    // The parse of the whole document saw this entry only as a string, so its syntax and nesting
    // depth are checked here for the first time.
    const auto snapshot = parseUntrustedJson(entry.get<std::string>());
    if (snapshot.tooDeep()) return Error{"project \"" + key + "\": " + jsonTooDeepMessage()};
    if (!snapshot.ok()) return wrongKind(key, "a list of JSON texts");
    auto map = readMap(snapshot.value, key);
    // One bad snapshot refuses the whole list; skipping it would leave a stack with a step
    // missing.
    if (!map) return Error{map.error()};
    out.push_back(std::move(map).value());
  }
  return out;
}

Result<OrderedMap<ChannelState>> readMixer(const Json& value) {
  if (!value.is_object()) return wrongKind("mixer_state", "an object");
  OrderedMap<ChannelState> out;
  for (const auto& [key, entry] : value.items()) {
    auto state = channelStateFromJson(entry);
    // The message includes the channel's key, since a mixer holds many entries of the same shape.
    if (!state) return Error{"project \"mixer_state\" of " + key + ": " + state.error()};
    out.set(key, *state);
  }
  return out;
}

Result<OrderedMap<std::vector<double>>> readRmsData(const Json& value) {
  if (!value.is_object()) return wrongKind("stem_rms_data", "an object");
  OrderedMap<std::vector<double>> out;
  for (const auto& [key, entry] : value.items()) {
    if (!entry.is_array()) return wrongKind("stem_rms_data", "an object of number lists");
    std::vector<double> levels;
    levels.reserve(entry.size());
    for (const Json& v : entry) {
      // Integers pass as well as fractions and are converted to double, so a level written as 0 or
      // 1 is accepted.
      if (!v.is_number()) return wrongKind("stem_rms_data", "an object of number lists");
      levels.push_back(v.get<double>());
    }
    out.set(key, std::move(levels));
  }
  return out;
}

Result<std::vector<TimelineMarker>> readMarkers(const Json& value) {
  if (!value.is_array()) return wrongKind("markers", "a list");
  std::vector<TimelineMarker> out;
  for (const Json& m : value) {
    if (m.is_null()) {
      // The default marker keeps the place in the list, so [null, m] still gives two markers with
      // m second.
      out.push_back({});
      continue;
    }
    auto marker = timelineMarkerFromJson(m);
    if (!marker) return Error{"project \"markers\": " + marker.error()};
    out.push_back(*marker);
  }
  return out;
}

// Checks only that the value is a list and hands it on as raw JSON; its elements aren't looked at.
// An absent key gives an empty list.
Result<Json> readList(const FieldReader& read, const char* key) {
  const Json* v = read.find(key);
  if (!v) return Json::array();
  if (!v->is_array()) return wrongKind(key, "a list");
  return *v;
}

// Returns 0.0 when there are no notes. Every note is visited because the one that ends last
// needn't be the last in its list, nor in the first stem.
double latestNoteEnd(const StemNotesMap& notes) {
  double latest = 0.0;
  notes.forEach([&](const std::string&, const NoteList& list) {
    for (const NoteRecord& note : list) latest = std::max(latest, note.endTime());
  });
  return latest;
}

// The scalar keys; the first wrong kind is the error.
Result<bool> readScalars(FieldReader& read, ProjectDocument& d) {
  read.text("project_name", d.projectName);
  read.text("original_file", d.originalFileName);
  read.text("original_file_path", d.originalFilePath);
  read.boolean("is_original_mix_available", d.isOriginalMixAvailable);
  read.text("active_editable_stem", d.activeStem);
  read.boolean("is_dual_contour_active", d.isDualContourActive);
  read.text("dual_label_1", d.dualLabel1);
  read.text("dual_label_2", d.dualLabel2);
  // The reader keeps its error state across calls, so one check after the last field covers all of
  // them.
  if (!read.ok()) return Error{read.error()};
  return true;
}

// The history: absent lists read as empty.
Result<bool> readHistories(const Json& history, ProjectDocument& d) {
  if (!history.is_object()) return wrongKind("history", "an object");
  auto undo = readHistory<StemNotesMap>(history, "undo_stack", readNotesMap);
  if (!undo) return Error{undo.error()};
  auto redo = readHistory<StemNotesMap>(history, "redo_stack", readNotesMap);
  if (!redo) return Error{redo.error()};
  auto undoTraces = readHistory<StemTracesMap>(history, "undo_stack_continuous", readTracesMap);
  if (!undoTraces) return Error{undoTraces.error()};
  auto redoTraces = readHistory<StemTracesMap>(history, "redo_stack_continuous", readTracesMap);
  if (!redoTraces) return Error{redoTraces.error()};
  // The four lists are moved in only after all of them have been read, so an error in the last
  // leaves the document's stacks as they were.
  d.undoStack = std::move(undo).value();
  d.redoStack = std::move(redo).value();
  d.undoStackContinuous = std::move(undoTraces).value();
  d.redoStackContinuous = std::move(redoTraces).value();
  return true;
}

// The trims and the loop, each only when the document keeps it.
Result<bool> readRanges(FieldReader& read, ProjectDocument& d) {
  // An absent key leaves the target empty, which later means that the session's trim stays. A
  // negative number is raised to zero: -2.0 becomes 0.0. A value of the wrong kind may still set
  // the target here, but the check at the end then refuses the document.
  const auto optionalNumber = [&](const char* key, std::optional<double>& target) {
    if (!read.find(key)) return;
    double value = 0.0;
    read.number(key, value);
    target = std::max(value, 0.0);
  };
  optionalNumber("trim_start", d.trimStart);
  optionalNumber("trim_end", d.trimEnd);
  // Any one of the three keys is enough to make a loop, and the missing ones take the defaults of
  // Loop. With only "loop_start" at 4.0 the loop is disabled and runs from 4.0 to 30.0.
  if (read.find("loop_enabled") || read.find("loop_start") || read.find("loop_end")) {
    ProjectDocument::Loop loop;
    read.boolean("loop_enabled", loop.enabled);
    read.number("loop_start", loop.start);
    read.number("loop_end", loop.end);
    loop.start = std::max(loop.start, 0.0);
    d.loop = loop;
  }
  if (!read.ok()) return Error{read.error()};
  return true;
}

// Reads the lists and maps; stops at the first error.
Result<bool> readCollections(const FieldReader& read, ProjectDocument& d) {
  // An absent key skips its block, so the field keeps its initial value. For the optional fields
  // that is std::nullopt, which takeInProjectDocument reads as "leave the session alone"; for the
  // plain ones it is an empty container that replaces the session's.
  if (const Json* v = read.find("mixer_state")) {
    auto mixer = readMixer(*v);
    if (!mixer) return Error{mixer.error()};
    d.mixerState = std::move(mixer).value();
  }
  if (const Json* v = read.find("stem_rms_data")) {
    auto rms = readRmsData(*v);
    if (!rms) return Error{rms.error()};
    d.stemRmsData = std::move(rms).value();
  }
  if (const Json* v = read.find("target_stems_selection")) {
    auto stems = readTextList(*v, "target_stems_selection");
    if (!stems) return Error{stems.error()};
    d.targetStems = std::move(stems).value();
  }
  if (const Json* v = read.find("generated_stems")) {
    auto stems = readTextList(*v, "generated_stems");
    if (!stems) return Error{stems.error()};
    d.generatedStems = std::move(stems).value();
  }
  if (const Json* v = read.find("all_stems_notes")) {
    auto notes = readNotesMap(*v, "all_stems_notes");
    if (!notes) return Error{notes.error()};
    d.allStemsNotes = std::move(notes).value();
  }
  if (const Json* v = read.find("all_stems_continuous_xray")) {
    auto traces = readTracesMap(*v, "all_stems_continuous_xray");
    if (!traces) return Error{traces.error()};
    d.allStemsContinuousXray = std::move(traces).value();
  }
  if (const Json* v = read.find("history")) {
    auto history = readHistories(*v, d);
    if (!history) return history;
  }
  if (const Json* v = read.find("markers")) {
    auto markers = readMarkers(*v);
    if (!markers) return Error{markers.error()};
    d.markers = std::move(markers).value();
  }
  // Pairs each key with the address of its field so that one loop body serves all three. The
  // target is written only after its value has proved to be a list.
  for (auto [key, target] :
       {std::pair{"dual_contour_1", &d.dualContour1}, std::pair{"dual_contour_2", &d.dualContour2},
        std::pair{"identical_match_regions", &d.identicalMatchRegions}}) {
    auto value = readList(read, key);
    if (!value) return Error{value.error()};
    *target = std::move(value).value();
  }
  return true;
}

}  // namespace

ProjectDocument takeProjectDocument(const TessalyDAWStateBase& s) {
  // Fields not copied here keep their defaults: the separate loudness envelopes and the trace
  // history serve only loading.
  ProjectDocument d;
  d.projectName = s.projectName;
  d.originalFileName = s.originalFileName;
  d.originalFilePath = s.originalFilePath;
  d.songDuration = s.songDuration;
  d.isOriginalMixAvailable = s.isOriginalMixAvailable;
  d.mixerState = s.mixerState;
  d.targetStems = s.targetStems;
  d.generatedStems = s.generatedStems;
  d.allStemsNotes = s.allStemsNotes;
  d.allStemsContinuousXray = s.allStemsContinuousXray;
  d.activeStem = s.activeStem;
  d.undoStack = s.undoStack;
  d.redoStack = s.redoStack;
  d.markers = s.markers;
  d.isDualContourActive = s.isDualContourActive;
  d.dualContour1 = s.dualContour1;
  d.dualContour2 = s.dualContour2;
  d.identicalMatchRegions = s.identicalMatchRegions;
  d.dualLabel1 = s.dualLabel1;
  d.dualLabel2 = s.dualLabel2;
  d.trimStart = s.trimStart;
  d.trimEnd = s.trimEnd;
  // The loop is always set here, so a save made from a session always carries the three loop keys,
  // even when the loop is disabled.
  d.loop = ProjectDocument::Loop{s.loopEnabled, s.loopStart, s.loopEnd};
  return d;
}

std::string encodeProjectDocument(const ProjectDocument& d) {
  Json mixer = Json::object();
  for (const auto& [key, state] : d.mixerState) mixer[key] = toJson(state);
  Json markers = Json::array();
  // An std::nullopt list is written as an empty one, here and for the target stems and the traces.
  // Reading it back gives an empty value, no longer an absent one, and that replaces the
  // session's.
  for (const TimelineMarker& m : d.markers.value_or(std::vector<TimelineMarker>{}))
    markers.push_back(toJson(m));
  Json doc = Json::object();
  // Written for information: decodeProjectDocument doesn't read it and goes by which keys are
  // present.
  doc["tessaly_version"] = kProjectDocumentVersion;
  doc["project_name"] = d.projectName;
  doc["original_file"] = d.originalFileName;
  doc["original_file_path"] = d.originalFilePath;
  doc["song_duration"] = d.songDuration;
  doc["is_original_mix_available"] = d.isOriginalMixAvailable;
  doc["mixer_state"] = std::move(mixer);
  doc["target_stems_selection"] = list(d.targetStems.value_or(OrderedSet{}));
  doc["generated_stems"] = list(d.generatedStems);
  doc["all_stems_notes"] = toJson(d.allStemsNotes);
  doc["all_stems_continuous_xray"] = toJson(d.allStemsContinuousXray.value_or(StemTracesMap{}));
  doc["active_editable_stem"] = d.activeStem;
  doc["history"] = historyJson(d);
  doc["markers"] = std::move(markers);
  doc["is_dual_contour_active"] = d.isDualContourActive;
  doc["dual_contour_1"] = d.dualContour1;
  doc["dual_contour_2"] = d.dualContour2;
  doc["identical_match_regions"] = d.identicalMatchRegions;
  doc["dual_label_1"] = d.dualLabel1;
  doc["dual_label_2"] = d.dualLabel2;
  // Unlike the lists, the trims and the loop are left out when unset, because readRanges takes the
  // presence of the key as the sign that they were kept.
  if (d.trimStart) doc["trim_start"] = *d.trimStart;
  if (d.trimEnd) doc["trim_end"] = *d.trimEnd;
  if (d.loop) {
    doc["loop_enabled"] = d.loop->enabled;
    doc["loop_start"] = d.loop->start;
    doc["loop_end"] = d.loop->end;
  }
  return doc.dump();
}

Result<ProjectDocument> decodeProjectDocument(const std::string& text) {
  const auto parsed = parseUntrustedJson(text);
  if (parsed.tooDeep()) return Error{"project.json: " + jsonTooDeepMessage()};
  const Json& doc = parsed.value;
  if (!doc.is_object()) return Error{"project.json is not a JSON object"};
  ProjectDocument d;
  FieldReader read(doc, "project");
  // The scalars, collections and ranges share one reader. Returning at each failure means that a
  // later step never starts with an error left by an earlier one.
  if (auto scalars = readScalars(read, d); !scalars) return Error{scalars.error()};
  if (auto collections = readCollections(read, d); !collections) return Error{collections.error()};
  if (auto ranges = readRanges(read, d); !ranges) return Error{ranges.error()};
  if (const Json* duration = read.find("song_duration")) {
    if (!duration->is_number()) return wrongKind("song_duration", "a number");
    d.songDuration = duration->get<double>();
  } else {
    // Needs the notes, so it must run after readCollections. A latest note end of 12.5 gives 30.0
    // and one of 95.0 gives 95.0; with no notes the result is 30.0.
    d.songDuration = std::max(latestNoteEnd(d.allStemsNotes), 30.0);
  }
  return d;
}

void takeInProjectDocument(TessalyDAWStateBase& s, ProjectDocument d) {
  s.projectName = std::move(d.projectName);
  s.originalFileName = std::move(d.originalFileName);
  s.originalFilePath = std::move(d.originalFilePath);
  s.isOriginalMixAvailable = d.isOriginalMixAvailable;
  s.isDualContourActive = d.isDualContourActive;
  s.dualContour1 = std::move(d.dualContour1);
  s.dualContour2 = std::move(d.dualContour2);
  s.identicalMatchRegions = std::move(d.identicalMatchRegions);
  s.dualLabel1 = std::move(d.dualLabel1);
  s.dualLabel2 = std::move(d.dualLabel2);
  s.songDuration = d.songDuration;
  // Must come before the loop is settled, since the branch without a saved loop moves the end
  // marker inside s.markers. When the document has no markers, the session's own stay and are
  // adjusted there.
  if (d.markers) s.markers = std::move(*d.markers);
  if (d.loop) {
    // The saved markers already hold the end marker where it was.
    s.loopEnabled = d.loop->enabled;
    s.loopStart = d.loop->start;
    s.loopEnd = d.loop->end;
  } else {
    // The loop ends just before the song does: a duration of 120.0 gives 119.95. The lower bound
    // keeps the end positive for very short songs, so a duration of 0 gives 0.1. The loop's start
    // and enabled state stay as the session had them.
    s.loopEnd = std::max(s.songDuration - 0.05, 0.1);
    for (TimelineMarker& marker : s.markers)
      if (marker.id == "mk_end") marker.time = s.loopEnd;
  }
  if (d.trimStart) s.trimStart = *d.trimStart;
  if (d.trimEnd) s.trimEnd = *d.trimEnd;
  s.mixerState = std::move(d.mixerState);
  // Runs after the mixer states are replaced; done earlier, the envelopes would be lost with the
  // old map.
  for (auto& [key, levels] : d.stemRmsData) s.getChannelState(key).rmsEnvelope = std::move(levels);
  if (d.targetStems) s.targetStems = std::move(*d.targetStems);
  s.generatedStems = std::move(d.generatedStems);
  s.allStemsNotes = std::move(d.allStemsNotes);
  // The notes must already be in the session, because the baseline is set from the session by stem
  // key. Without this step the loaded notes would have no clean point of their own.
  for (const std::string& stem : s.allStemsNotes.keys()) setCleanBaseline(s, stem);
  if (d.allStemsContinuousXray) s.allStemsContinuousXray = std::move(*d.allStemsContinuousXray);
  s.activeStem = std::move(d.activeStem);
  s.undoStack = std::move(d.undoStack);
  s.redoStack = std::move(d.redoStack);
  s.undoStackContinuous = std::move(d.undoStackContinuous);
  s.redoStackContinuous = std::move(d.redoStackContinuous);
  // Depends on both the notes and the active stem set above. The view is only ever switched on
  // here; when the first note has no contour, or there is no note, the session's setting stays.
  const NoteList& active = s.rawNotes();
  if (!active.empty() && active[0].json().is_object() && active[0].json().contains("contour"))
    s.xrayVisible = true;
}

}  // namespace tessaly
