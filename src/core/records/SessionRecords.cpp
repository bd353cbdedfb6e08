/*
 * Converts timeline markers to and from JSON and supplies the starting pair. Unlike records that
 * fill in defaults, a marker is refused when any of its three keys is missing or of the wrong
 * kind.
 */
#include "core/records/SessionRecords.h"

namespace tessaly {

Json toJson(const TimelineMarker& marker) {
  return Json{{"id", marker.id}, {"time", marker.time}, {"label", marker.label}};
}

Result<TimelineMarker> timelineMarkerFromJson(const Json& value) {
  if (!value.is_object()) return Error{"a marker must be a JSON object"};
  const auto id = value.find("id");
  const auto time = value.find("time");
  const auto label = value.find("label");
  // The end test must come before the iterator is used. The first failing key decides the message,
  // so an empty object reports "id".
  if (id == value.end() || !id->is_string()) return Error{"a marker needs a text \"id\""};
  if (time == value.end() || !time->is_number()) return Error{"a marker needs a numeric \"time\""};
  if (label == value.end() || !label->is_string()) return Error{"a marker needs a text \"label\""};
  return TimelineMarker{id->get<std::string>(), time->get<double>(), label->get<std::string>()};
}

std::vector<TimelineMarker> defaultMarkers() {
  return {{"mk_start", 0.0, "Start"}, {"mk_end", 30.0, "End"}};
}

}  // namespace tessaly
