#pragma once
// Rules the workspace screen and the mixer console decide by: which tools are
// enabled, which chips and strips appear and in what order, and how levels,
// pans and marker times are written. Pure functions of the session.

#include <string>
#include <string_view>
#include <vector>

#include "core/workspace/TessalyDAWStateBase.h"

namespace tessaly {

// "drums" or one of its pieces.
bool isDrumFamilyKey(std::string_view key);

// A render, export, synth job or server analysis is running (a narrower test
// than isBusy: X-Ray and uploads are left out).
bool isJobRunning(const TessalyDAWStateBase& state);

// The tools that work on the active stem's audio may start: no job, no X-Ray,
// no upload.
bool toolsIdle(const TessalyDAWStateBase& state);

// The active stem is set and its audio exists somewhere (produced by the
// server, held in memory or cached on disk).
bool isActiveStemAvailable(const TessalyDAWStateBase& state);

// A note of `notes` carries a "contour" that is not null.
bool anyNoteHasContour(const NoteList* notes);

// Tracks of `channels` whose key is not of the drum family.
int nonDrumTrackCount(const TessalyDAWStateBase& state);

// The meter bridge's chips: every target stem except drum pieces; the
// standard catalogue first in catalogue order, then other keys alphabetically,
// "instrumental" last.
std::vector<std::string> meterBridgeKeys(const OrderedSet& targetStems);

// The mixer's stem strips: target stems in set order, without "instrumental"
// and the drum family.
std::vector<std::string> mixerStemKeys(const OrderedSet& targetStems);
bool hasDrumFamily(const OrderedSet& targetStems);

// The timeline shows the canvas unless the active stem is known but not
// produced yet and the server could produce it.
bool showsTimelineCanvas(const TessalyDAWStateBase& state);

// "C" at 0, "R 25" right, "L 25" left (rounded to whole percent).
std::string panLabel(double pan);
// "40%" for 0.4.
std::string volumeLabel(double volume);
// How many of a meter's eight segments are lit: clamp(ceil(level × 8), 0, 8).
int litSegmentCount(double level);

// mm:ss of whole seconds (rounded), both two digits.
std::string markerTimeLabel(double seconds);

// One entry of the loop menu: every marker pair i < j in list order.
struct LoopChoice {
  std::string label;  // label_i + " → " + label_j
  double start = 0.0;
  double end = 0.0;
};
std::vector<LoopChoice> loopChoices(const std::vector<TimelineMarker>& markers);

// A stem nudge moved by `delta` seconds, kept to one decimal within [-10, 10].
double nudgedOffset(double current, double delta);

}  // namespace tessaly
