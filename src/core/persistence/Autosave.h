#pragma once
// The autosave file "tessaly_autosave.json": what is written, how it is read
// back, and which cache files the sweep removes. Pure; the running workspace
// does the timing, threads and file access.

#include <optional>
#include <string>
#include <vector>

#include "core/json/Json.h"
#include "core/util/Result.h"
#include "core/workspace/TessalyDAWStateBase.h"

namespace tessaly {

inline constexpr const char* kAutosaveFileName = "tessaly_autosave.json";
inline constexpr const char* kCachedOriginalMixFileName = "cached_original_mix.dat";

// What an autosave writes, copied from the session on the UI thread. Cheap:
// notes and traces are shared, not copied. Safe to encode on another thread.
struct AutosaveSnapshot {
  std::optional<std::string> taskId;
  std::optional<std::string> jobId;
  std::string projectName;
  std::string originalFileName;
  std::string originalMixLocalPath;
  double songDuration = 0.0;
  OrderedMap<ChannelState> mixerState;
  OrderedSet targetStems;
  OrderedSet generatedStems;
  StemNotesMap allStemsNotes;
  StemTracesMap allStemsContinuousXray;
  std::string activeStem;
  OrderedMap<std::string> cachedStemPaths;
  double zoomX = 50.0;
  double zoomY = 8.0;
  std::vector<TimelineMarker> markers;
};

AutosaveSnapshot takeAutosaveSnapshot(const TessalyDAWStateBase& state);

// The file's text. `timestamp` is the local time of writing in ISO 8601
// without zone.
std::string encodeAutosave(const AutosaveSnapshot& snapshot, const std::string& timestamp);

// A session read back from the file, with the defaults of absent keys applied.
struct RestoredSession {
  std::string timestamp;
  std::string taskId;  // "recovered_task_id" when the file held none
  std::optional<std::string> jobId;
  std::string projectName;
  std::string originalFileName;
  bool isOriginalMixAvailable = false;
  std::string originalMixLocalPath;
  double songDuration = 0.0;
  std::optional<OrderedMap<ChannelState>> mixerState;
  OrderedSet targetStems;
  OrderedSet generatedStems;
  StemNotesMap allStemsNotes;
  StemTracesMap allStemsContinuousXray;
  std::string activeStem;
  OrderedMap<std::string> cachedStemPaths;  // as stored (not yet re-rooted)
  double zoomX = 50.0;
  double zoomY = 8.0;
  std::optional<std::vector<TimelineMarker>> markers;
};

// Reads the file's text. A required key missing or of the wrong kind
// ("timestamp", "song_duration", "target_stems_selection", "generated_stems"),
// or any value of the wrong kind, is an error.
Result<RestoredSession> decodeAutosave(const std::string& text);

// The stored path's last "/"-separated component, under `documentsFolder`;
// nothing when that component is empty, "." or ".." (it would leave the folder).
std::optional<std::string> rerootPath(const std::string& storedPath, const std::string& documentsFolder);

// Whether the cache sweep removes a file of this name (found directly in the
// documents folder): the autosave, the cached original mix, rendered stems
// ("…_rendered.ogg") and stems unpacked from an archive ("imported_…").
bool isSweptCacheFile(const std::string& fileName);

}  // namespace tessaly
