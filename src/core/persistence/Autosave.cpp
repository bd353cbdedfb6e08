/*
 * Moves a session to and from its autosave text, and holds two rules about stored file names.
 * takeAutosaveSnapshot gathers the state, encodeAutosave prints it, and decodeAutosave checks such
 * a text and builds a RestoredSession. Decoding stops with an error instead of handing back a
 * partly filled session.
 */
#include "core/persistence/Autosave.h"

#include "core/json/FieldReader.h"
#include "core/json/UntrustedJson.h"

namespace tessaly {
namespace {

Json nullable(const std::optional<std::string>& value) {
  // Null reads back as absent, because FieldReader::find treats the two alike.
  return value ? Json(*value) : Json(nullptr);
}

Json list(const OrderedSet& set) {
  // Starts as an array so that an empty set prints as [] and not null, which readSet would reject.
  Json out = Json::array();
  for (const std::string& key : set) out.push_back(key);
  return out;
}

// A required list of texts, read into a set.
void readSet(FieldReader& read, const char* key, OrderedSet& target) {
  // Unlike FieldReader's own reads, a missing or null key is an error here. Texts inserted before
  // a bad element stay in the set, but decodeAutosave then discards the whole result.
  const Json* v = read.find(key);
  if (!v || !v->is_array()) return read.fail(key, "a list");
  for (const Json& e : *v) {
    if (!e.is_string()) return read.fail(key, "a list of texts");
    target.insert(e.get<std::string>());
  }
}

// A null list of a stem reads as an empty one.
Json withoutNullLists(const Json& object) {
  Json copy = object;
  for (auto& [key, value] : copy.items())
    if (value.is_null()) value = Json::array();
  return copy;
}

}  // namespace

AutosaveSnapshot takeAutosaveSnapshot(const TessalyDAWStateBase& s) {
  // Values are matched by position, so this order has to follow the order AutosaveSnapshot
  // expects.
  return {s.taskId,
          s.jobId,
          s.projectName,
          s.originalFileName,
          s.originalMixLocalPath,
          s.songDuration,
          s.mixerState,
          s.targetStems,
          s.generatedStems,
          s.allStemsNotes,
          s.allStemsContinuousXray,
          s.activeStem,
          s.cachedStemPaths,
          s.zoomX,
          s.zoomY,
          s.markers};
}

std::string encodeAutosave(const AutosaveSnapshot& s, const std::string& timestamp) {
  Json mixer = Json::object();
  for (const auto& [key, state] : s.mixerState) mixer[key] = toJson(state);
  Json paths = Json::object();
  for (const auto& [key, path] : s.cachedStemPaths) paths[key] = path;
  Json markers = Json::array();
  for (const TimelineMarker& m : s.markers) markers.push_back(toJson(m));
  // Json keeps insertion order, so the assignments below fix the order of keys in the file.
  Json doc = Json::object();
  doc["timestamp"] = timestamp;
  doc["task_id"] = nullable(s.taskId);
  doc["job_id"] = nullable(s.jobId);
  doc["project_name"] = s.projectName;
  doc["original_file"] = s.originalFileName;
  doc["original_mix_local_path"] = s.originalMixLocalPath;
  // The cast makes a whole duration print as a real, 180.0 rather than 180.
  doc["song_duration"] = static_cast<double>(s.songDuration);
  doc["mixer_state"] = std::move(mixer);
  doc["target_stems_selection"] = list(s.targetStems);
  doc["generated_stems"] = list(s.generatedStems);
  doc["all_stems_notes"] = toJson(s.allStemsNotes);
  doc["all_stems_continuous_xray"] = toJson(s.allStemsContinuousXray);
  doc["active_editable_stem"] = s.activeStem;
  doc["cached_stem_paths"] = std::move(paths);
  doc["zoom_x"] = s.zoomX;
  doc["zoom_y"] = s.zoomY;
  doc["markers"] = std::move(markers);
  // dump() throws on a text that is not valid UTF-8.
  return doc.dump();
}

Result<RestoredSession> decodeAutosave(const std::string& text) {
  const auto parsed = parseUntrustedJson(text);
  if (parsed.tooDeep()) return Error{"the autosave file: " + jsonTooDeepMessage()};
  const Json& doc = parsed.value;
  // Malformed text ends here too: its parse gives a discarded value, which is not an object.
  if (!doc.is_object()) return Error{"the autosave file is not a JSON object"};
  RestoredSession r;
  FieldReader read(doc, "autosave");
  // Checked by hand because FieldReader accepts an absent key. The const doc["timestamp"] below
  // also needs the key to exist.
  if (const Json* t = read.find("timestamp"); !t || !t->is_string())
    return Error{"autosave \"timestamp\" must be a text"};
  r.timestamp = doc["timestamp"].get<std::string>();
  if (const Json* d = read.find("song_duration"); !d || !d->is_number())
    return Error{"autosave \"song_duration\" must be a number"};
  r.songDuration = doc["song_duration"].get<double>();
  // Fallbacks are set before the read, which overwrites them only when the key holds a text. An
  // empty text counts and replaces the fallback.
  r.taskId = "recovered_task_id";
  read.text("task_id", r.taskId);
  if (const Json* job = read.find("job_id")) {
    if (job->is_string())
      r.jobId = job->get<std::string>();
    else
      read.fail("job_id", "a text");
  }
  r.projectName = "Recovered Session";
  read.text("project_name", r.projectName);
  // Tests presence only: an empty name still marks the mix as available, while an absent or null
  // one does not.
  r.isOriginalMixAvailable = read.find("original_file") != nullptr;
  r.originalFileName = "Recovered Audio";
  read.text("original_file", r.originalFileName);
  read.text("original_mix_local_path", r.originalMixLocalPath);
  readSet(read, "target_stems_selection", r.targetStems);
  readSet(read, "generated_stems", r.generatedStems);
  read.text("active_editable_stem", r.activeStem);
  read.number("zoom_x", r.zoomX);
  read.number("zoom_y", r.zoomY);
  // One check covers the FieldReader reads above; the sections below return their own errors.
  if (!read.ok()) return Error{read.error()};

  if (const Json* mixer = read.find("mixer_state")) {
    if (!mixer->is_object()) return Error{"autosave \"mixer_state\" must be an object"};
    // An absent or null "mixer_state" leaves the optional empty, while {} gives a present, empty
    // map. "markers" below works the same way.
    r.mixerState.emplace();
    for (const auto& [key, value] : mixer->items()) {
      auto state = channelStateFromJson(value);
      if (!state) return Error{state.error()};
      r.mixerState->set(key, *state);
    }
  }
  if (const Json* notes = read.find("all_stems_notes")) {
    // Null lists are replaced only inside an object; other values go to stemNotesMapFromJson
    // unchanged.
    auto map = stemNotesMapFromJson(notes->is_object() ? withoutNullLists(*notes) : *notes);
    if (!map) return Error{map.error()};
    r.allStemsNotes = std::move(map).value();
  }
  if (const Json* traces = read.find("all_stems_continuous_xray")) {
    auto map = stemTracesMapFromJson(traces->is_object() ? withoutNullLists(*traces) : *traces);
    if (!map) return Error{map.error()};
    r.allStemsContinuousXray = std::move(map).value();
  }
  if (const Json* paths = read.find("cached_stem_paths")) {
    if (!paths->is_object()) return Error{"autosave \"cached_stem_paths\" must be an object"};
    for (const auto& [key, value] : paths->items()) {
      if (!value.is_string()) return Error{"autosave \"cached_stem_paths\" must map keys to texts"};
      r.cachedStemPaths.set(key, value.get<std::string>());
    }
  }
  if (const Json* markers = read.find("markers")) {
    if (!markers->is_array()) return Error{"autosave \"markers\" must be a list"};
    r.markers.emplace();
    for (const Json& m : *markers) {
      auto marker = timelineMarkerFromJson(m);
      if (!marker) return Error{marker.error()};
      r.markers->push_back(*marker);
    }
  }
  return r;
}

std::optional<std::string> rerootPath(const std::string& storedPath, const std::string& documentsFolder) {
  const auto slash = storedPath.rfind('/');
  // Keeps only the last path component: "/old/a/mix.ogg" with folder "/new" gives "/new/mix.ogg".
  // A path ending in a slash has no name and gives nothing. The disk is not consulted.
  const std::string name = slash == std::string::npos ? storedPath : storedPath.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return documentsFolder + "/" + name;
}

bool isSweptCacheFile(const std::string& name) {
  const std::string rendered = "_rendered.ogg";
  // rfind with position 0 is a prefix test. The size check guards the suffix test: for a shorter
  // name the subtraction would wrap and compare would throw. "vocals_rendered.ogg" matches,
  // "rendered.ogg" does not.
  return name == kAutosaveFileName || name == kCachedOriginalMixFileName || name.rfind("imported_", 0) == 0 ||
         (name.size() >= rendered.size() &&
          name.compare(name.size() - rendered.size(), rendered.size(), rendered) == 0);
}

}  // namespace tessaly
