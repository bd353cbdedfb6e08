#pragma once
// The small records of a session: markers, tracks, the drag mode and the
// second-take overlay settings.

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/Json.h"
#include "core/util/Result.h"

namespace tessaly {

// A timeline marker {"id", "time" (seconds), "label"}.
struct TimelineMarker {
  std::string id;
  double time = 0.0;
  std::string label;
  bool operator==(const TimelineMarker&) const = default;
};

Json toJson(const TimelineMarker& marker);
Result<TimelineMarker> timelineMarkerFromJson(const Json& value);

// The two markers of a fresh session: "Start" at 0 s and "End" at 30 s.
std::vector<TimelineMarker> defaultMarkers();

// A track. `id` is the creation time in milliseconds as text (followed by the
// key for tracks made from server stems); `baseType` is the key without its
// numeric suffix ("vocals" for "vocals2").
struct AudioChannel {
  std::string id;
  std::string label;
  std::string key;
  std::string baseType;
  bool operator==(const AudioChannel&) const = default;
};

// How a drag on a note changes it: not at all (a tap opens the inspector),
// by whole semitones, or by cents.
enum class DragMode { off, semitone, microTuning };

// The second-take overlay: take B's notes ({"start_time", "pitch"}) drawn
// shifted by `offsetSeconds`, at `opacity`, in `color` (ARGB).
struct DualTakeXraySettings {
  std::vector<Json> notes;
  double offsetSeconds = 0.0;
  double opacity = 0.55;
  std::uint32_t color = 0xFFFF007F;
};

}  // namespace tessaly
