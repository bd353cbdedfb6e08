#pragma once
// One point of a continuous X-Ray pitch trace: [time in seconds, pitch as a
// fractional MIDI note number]. A trace is ordered by time.

#include <vector>

#include "core/json/Json.h"
#include "core/util/Result.h"
#include "core/util/SharedStemMap.h"

namespace tessaly {

struct ContourPoint {
  double time = 0.0;    // seconds
  double pitch = 60.0;  // fractional MIDI
  bool operator==(const ContourPoint&) const = default;
};

using ContourTrace = std::vector<ContourPoint>;
using StemTracesMap = SharedStemMap<ContourTrace>;

// Reads [t, p]; a missing element reads as 0.0 (time) and 60.0 (pitch).
// Anything but an array of numbers is an error.
Result<ContourPoint> contourPointFromJson(const Json& value);
Json toJson(const ContourPoint& point);

Result<ContourTrace> contourTraceFromJson(const Json& array);
Json toJson(const ContourTrace& trace);

Result<StemTracesMap> stemTracesMapFromJson(const Json& object);
Json toJson(const StemTracesMap& traces);

}  // namespace tessaly
