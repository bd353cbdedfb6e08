/*
 * Edits the session state in place for markers, loop, trims and tracks, and empties it for a new
 * project. Each function works directly on the state passed in and keeps nothing itself; the host
 * supplies the clock, the remote log and the voice gain. Hiding a track moves its record from the
 * shown list to the hidden one, and restoring moves it back. The project reset ends in
 * clearTracksAndTakeComparison, which can also be called alone.
 */
#include "core/workspace/WorkspaceOperations.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace tessaly {

bool addMarkerAtCurrentPlayhead(TessalyDAWStateBase& state, WorkspaceHost& host) {
  // The inner max keeps the bounds in order when the duration is negative, because std::clamp is
  // undefined when the upper bound is below the lower.
  const double t = std::clamp(state.playheadTime, 0.0, std::max(0.0, state.songDuration));
  const bool tooClose = std::any_of(state.markers.begin(), state.markers.end(), [&](const TimelineMarker& m) {
    return std::abs(m.time - t) < kMinMarkerSpacing;
  });
  if (tooClose) {
    host.logToSupabase("Marker creation aborted: Too close to an existing marker.", "INFO");
    return false;
  }
  // The number is the current marker count plus one, not a running counter: with two markers
  // present the new one is "Marker 3".
  const std::string label = "Marker " + std::to_string(state.markers.size() + 1);
  state.markers.push_back({"mk_" + std::to_string(host.nowMillis()), t, label});
  return true;
}

void deleteMarker(TessalyDAWStateBase& state, const std::string& id) {
  // Removes each marker with this id; an unknown id changes nothing.
  std::erase_if(state.markers, [&](const TimelineMarker& m) { return m.id == id; });
}

void setLoopFromMarkers(TessalyDAWStateBase& state, double start, double end) {
  state.loopStart = start;
  state.loopEnd = end;
}

void toggleLoop(TessalyDAWStateBase& state) {
  state.loopEnabled = !state.loopEnabled;
}
void trimLeftAtPlayhead(TessalyDAWStateBase& state) {
  state.trimStart = state.playheadTime;
}
void trimRightAtPlayhead(TessalyDAWStateBase& state) {
  state.trimEnd = state.playheadTime;
}

void clearTrims(TessalyDAWStateBase& state) {
  state.trimStart = 0.0;
  // A trim end equal to the song length means no right trim, which is how playbackStartJump reads
  // it.
  state.trimEnd = state.songDuration;
}

std::optional<double> playbackStartJump(const TessalyDAWStateBase& state) {
  const bool beforeTrim = state.playheadTime < state.trimStart;
  // The trim end itself counts as past. With trims at 5 and 20 in a 30 s song, a playhead at 20
  // jumps to 5 while one at 19.9 stays. With the trim end at 30, a playhead at 30 stays too.
  const bool pastTrimEnd = state.trimEnd < state.songDuration && state.playheadTime >= state.trimEnd;
  if (beforeTrim || pastTrimEnd) return state.trimStart;
  return std::nullopt;
}

void deleteChannel(TessalyDAWStateBase& state, const std::string& key, WorkspaceHost& host) {
  auto it = std::find_if(state.channels.begin(), state.channels.end(),
                         [&](const AudioChannel& c) { return c.key == key; });
  if (it == state.channels.end()) return;
  // The record is copied before the erase, which invalidates the iterator.
  state.hiddenChannels.push_back(*it);
  state.channels.erase(it);
  state.targetStems.erase(key);
  state.generatedStems.erase(key);
  // The handle stays in the map, so the voice is only muted, not released. A track without a voice
  // gives null here and needs no muting.
  if (const VoiceHandleId* voice = state.stemHandles.find(key)) host.setVoiceVolume(*voice, 0.0);
}

void restoreChannel(TessalyDAWStateBase& state, const AudioChannel& track) {
  std::erase(state.hiddenChannels, track);
  state.channels.push_back(track);
  state.targetStems.insert(track.key);
  state.generatedStems.insert(track.key);
}

std::string capitalize(const std::string& text) {
  if (text.empty()) return text;
  std::string out = text;
  // The cast to unsigned char matters: std::toupper is undefined for negative values, which bytes
  // above 127 have where char is signed.
  out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

namespace {

// Strips blanks, tabs and line ends from both ends and lowers the rest. A name of nothing but
// whitespace gives an empty string.
std::string lowerTrimmed(const std::string& name) {
  const auto first = name.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = name.find_last_not_of(" \t\r\n");
  std::string out = name.substr(first, last - first + 1);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::string addImportedStem(TessalyDAWStateBase& state, const std::string& name, bool /*flag*/,
                            WorkspaceHost& host) {
  const std::string base = lowerTrimmed(name);
  // Compares the base type rather than the key, so numbered tracks count as well: with "vocals"
  // and "vocals2" shown, " Vocals " becomes the key "vocals3" and the label "Vocals 3".
  const auto n = std::count_if(state.channels.begin(), state.channels.end(),
                               [&](const AudioChannel& c) { return c.baseType == base; });
  const std::string suffix = n == 0 ? "" : std::to_string(n + 1);
  const std::string key = base + suffix;
  const std::string label = capitalize(base) + (n == 0 ? "" : " " + suffix);
  state.channels.push_back({std::to_string(host.nowMillis()), label, key, base});
  state.targetStems.insert(key);
  state.activeStem = key;
  return key;
}

void resetForNewProject(TessalyDAWStateBase& s) {
  s.hasSession = false;
  s.dirtyStems.clear();
  s.allStemsNotes.clear();
  s.generatedStems.clear();
  s.targetStems.clear();
  s.cachedStemPaths.clear();
  s.stemHandles.clear();
  s.allStemsContinuousXray.clear();
  s.activeSources.clear();
  s.originalMixHandle.reset();
  s.synthHandle.reset();
  s.activeStem.clear();
  s.xrayVisible = false;
  s.isXrayProcessing = false;
  s.isAiScanRunning = false;
  s.aiDetectionResult.reset();
  s.barLines.clear();
  s.tempoMap.clear();
  s.rhythmOverrides.clear();
  s.taskId.reset();
  s.jobId.reset();
  s.projectFilePath.reset();
  s.originalMixBytes.reset();
  s.originalFileName = "Unknown File";
  s.isOriginalMixAvailable = false;
  // The old song's name, mix range and loop would otherwise stay on screen
  // over an empty session.
  const TessalyDAWStateBase fresh;
  // These values are read from a default-constructed state, so a changed default there also
  // applies to the reset.
  s.projectName = fresh.projectName;
  s.trimStart = fresh.trimStart;
  s.trimEnd = fresh.trimEnd;
  s.loopEnabled = fresh.loopEnabled;
  s.loopStart = fresh.loopStart;
  s.loopEnd = fresh.loopEnd;
  s.songDuration = 30.0;
  s.playheadTime = 0.0;
  s.markers = defaultMarkers();
  s.undoStack.clear();
  s.redoStack.clear();
  s.undoStackContinuous.clear();
  s.redoStackContinuous.clear();
  clearTracksAndTakeComparison(s);
}

void clearTracksAndTakeComparison(TessalyDAWStateBase& s) {
  s.mixerState.clear();
  // The meter entries keep their keys and only drop to zero, unlike the mixer entries, which are
  // removed.
  for (auto& [key, level] : s.meterLevels) level = 0.0;
  s.channels.clear();
  s.hiddenChannels.clear();
  s.isDualContourActive = false;
  // Set to an empty array rather than a null value, so the field keeps its JSON type.
  s.dualContour1 = Json::array();
  s.dualContour2 = Json::array();
  s.dualTraceA.clear();
  s.dualTraceB.clear();
  s.identicalMatchRegions = Json::array();
  s.dualLabel1.clear();
  s.dualLabel2.clear();
  s.secondaryTake.reset();
}

}  // namespace tessaly
