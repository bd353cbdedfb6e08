#pragma once
// Operations that change the session without the analysis server: markers,
// loop and trim bounds, hiding and restoring tracks, imported-stem tracks and
// the field reset of a new project. The caller wraps each in one
// change-and-rebuild step.

#include <optional>
#include <string>

#include "core/workspace/TessalyDAWStateBase.h"
#include "core/workspace/WorkspaceHost.h"

namespace tessaly {

// Markers closer than this to an existing one are refused (seconds).
inline constexpr double kMinMarkerSpacing = 0.1;

// Adds "Marker N" at the playhead (clamped to the song). Refused, with a
// remote-log line and no change, when a marker lies within 0.1 s. Returns
// whether a marker was added.
bool addMarkerAtCurrentPlayhead(TessalyDAWStateBase& state, WorkspaceHost& host);
void deleteMarker(TessalyDAWStateBase& state, const std::string& id);

// Loop bounds as given (playback loops only while end > start and end > 0).
void setLoopFromMarkers(TessalyDAWStateBase& state, double start, double end);
void toggleLoop(TessalyDAWStateBase& state);
void trimLeftAtPlayhead(TessalyDAWStateBase& state);
void trimRightAtPlayhead(TessalyDAWStateBase& state);
void clearTrims(TessalyDAWStateBase& state);

// Where playback must jump before it starts: trimStart when the playhead is
// before it, or past a trim end that lies before the song end; else nothing.
std::optional<double> playbackStartJump(const TessalyDAWStateBase& state);

// Hides the first track with `key` (its notes, audio and mixer state stay)
// and silences its voice. Nothing when no visible track has that key.
void deleteChannel(TessalyDAWStateBase& state, const std::string& key, WorkspaceHost& host);
// Shows a hidden track again, at the end of the list.
void restoreChannel(TessalyDAWStateBase& state, const AudioChannel& track);

// "vocals" → "Vocals"; "" stays "".
std::string capitalize(const std::string& text);

// Adds the track of an imported stem: key = the name in lower case, followed
// by n + 1 when n tracks of that kind exist ("vocals2", label "Vocals 2").
// The new track becomes the active stem. `flag` changes nothing. Returns the key.
std::string addImportedStem(TessalyDAWStateBase& state, const std::string& name, bool flag,
                            WorkspaceHost& host);

// Resets the session fields that a new project empties, the project name,
// the trims and the loop included; every other field (zooms, solo set,
// nudges, cut regions, audio held in memory) keeps its value. Engine voices
// must be freed by the caller first.
void resetForNewProject(TessalyDAWStateBase& state);

// Empties the mixer, the meters, the track list (shown and hidden) and the
// take comparison, as a new or loaded session starts.
void clearTracksAndTakeComparison(TessalyDAWStateBase& state);

}  // namespace tessaly
