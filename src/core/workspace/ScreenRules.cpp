/*
 * Turns session state into what the screen shows: enabled tools, ordered lists of stem keys, and
 * short texts for levels, pans and times. The functions read their arguments and change nothing,
 * so they can be called in any order. Drum pieces are recognised through one shared test, which
 * the track count and the mixer strips build on.
 */
#include "core/workspace/ScreenRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/mixing/MixingRules.h"

namespace tessaly {

bool isDrumFamilyKey(std::string_view key) {
  return key == "drums" || isDrumMember(key);
}

bool isJobRunning(const TessalyDAWStateBase& state) {
  return state.isProcessing || state.isRendering || state.isExporting || state.isSynthBusy;
}

// Together with isJobRunning this reads the same six flags as isBusy, so a new busy flag has to be
// added in both places.
bool toolsIdle(const TessalyDAWStateBase& state) {
  return !isJobRunning(state) && !state.isXrayProcessing && !state.isUploading;
}

bool isActiveStemAvailable(const TessalyDAWStateBase& state) {
  const std::string& key = state.activeStem;
  if (key.empty()) return false;
  return state.generatedStems.contains(key) || state.stemAudioBytes.contains(key) ||
         state.cachedStemPaths.contains(key);
}

bool anyNoteHasContour(const NoteList* notes) {
  if (!notes) return false;
  for (const NoteRecord& note : *notes)
    if (note.json().is_object() && note.contour()) return true;
  return false;
}

int nonDrumTrackCount(const TessalyDAWStateBase& state) {
  return static_cast<int>(std::count_if(state.channels.begin(), state.channels.end(),
                                        [](const AudioChannel& c) { return !isDrumFamilyKey(c.key); }));
}

std::vector<std::string> meterBridgeKeys(const OrderedSet& targetStems) {
  const std::vector<std::string>& catalogue = standardStemCatalog();
  std::vector<std::string> known;
  std::vector<std::string> others;
  bool hasInstrumental = false;
  for (const std::string& key : targetStems) {
    if (isDrumMember(key)) continue;
    // Tested before the catalogue lookup because "instrumental" is in the catalogue too and would
    // otherwise be sorted right after "vocals".
    if (key == "instrumental")
      hasInstrumental = true;
    else if (std::find(catalogue.begin(), catalogue.end(), key) != catalogue.end())
      known.push_back(key);
    else
      others.push_back(key);
  }
  // The rank is the index in the catalogue: "vocals" 0, "bass" 3, "piano" 5. Targets piano,
  // violin, instrumental, vocals, cello come out as vocals, piano, cello, violin, instrumental.
  const auto rank = [&](const std::string& key) {
    return std::find(catalogue.begin(), catalogue.end(), key) - catalogue.begin();
  };
  std::sort(known.begin(), known.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
  std::sort(others.begin(), others.end());
  known.insert(known.end(), others.begin(), others.end());
  if (hasInstrumental) known.push_back("instrumental");
  return known;
}

std::vector<std::string> mixerStemKeys(const OrderedSet& targetStems) {
  std::vector<std::string> keys;
  // Unlike the meter bridge, this drops "drums" itself as well as its pieces; hasDrumFamily
  // reports separately whether there are any.
  for (const std::string& key : targetStems)
    if (key != "instrumental" && !isDrumFamilyKey(key)) keys.push_back(key);
  return keys;
}

bool hasDrumFamily(const OrderedSet& targetStems) {
  return std::any_of(targetStems.begin(), targetStems.end(),
                     [](const std::string& key) { return isDrumFamilyKey(key); });
}

bool showsTimelineCanvas(const TessalyDAWStateBase& state) {
  return state.generatedStems.contains(state.activeStem) || !state.originalMixBytes || !state.taskId;
}

std::string panLabel(double pan) {
  if (pan == 0.0) return "C";
  const long percent = std::lround(pan * 100);
  return pan > 0 ? "R " + std::to_string(percent) : "L " + std::to_string(-percent);
}

std::string volumeLabel(double volume) {
  return std::to_string(std::lround(volume * 100)) + "%";
}

int litSegmentCount(double level) {
  if (!(level > 0)) return 0;  // also NaN
  // Rounding up lights one segment for even the faintest signal: 0.01 gives 1, 0.3 gives ceil(2.4)
  // = 3, and 1.5 is held at 8. Clamping before the cast keeps huge levels within int.
  return static_cast<int>(std::clamp(std::ceil(level * 8), 0.0, 8.0));
}

std::string markerTimeLabel(double seconds) {
  // Negative times show as 00:00, and minutes do not roll over into hours: 3725 s reads 62:05.
  const long total = std::max(0L, std::lround(seconds));
  char text[48];
  std::snprintf(text, sizeof text, "%02ld:%02ld", total / 60, total % 60);
  return text;
}

std::vector<LoopChoice> loopChoices(const std::vector<TimelineMarker>& markers) {
  std::vector<LoopChoice> choices;
  // Starting j after i keeps a marker from pairing with itself or appearing twice with the same
  // partner: four markers give 3 + 2 + 1 = 6 choices, fewer than two give none.
  for (std::size_t i = 0; i < markers.size(); ++i)
    for (std::size_t j = i + 1; j < markers.size(); ++j)
      choices.push_back({markers[i].label + " \u2192 " + markers[j].label, markers[i].time, markers[j].time});
  return choices;
}

double nudgedOffset(double current, double delta) {
  // Rounding to tenths at each nudge keeps repeated 0.1 steps from piling up floating-point error;
  // 9.9 moved by 0.2 stops at 10.
  return std::clamp(std::round((current + delta) * 10) / 10, -10.0, 10.0);
}

}  // namespace tessaly
