/*
 * Converts pitch traces between JSON and structs in three layers: a point, a trace and a map of
 * traces by stem. Each reader calls the one below it and stops at the first error, so the caller
 * gets the whole result or none of it.
 */
#include "core/records/ContourPoint.h"

namespace tessaly {

Result<ContourPoint> contourPointFromJson(const Json& value) {
  if (!value.is_array()) return Error{"a contour point must be an array [time, pitch]"};
  ContourPoint point;
  // [1.5] keeps the default pitch and reads as (1.5, 60.0). Elements after the second are not
  // looked at, not even for their kind.
  for (std::size_t i = 0; i < value.size() && i < 2; ++i) {
    if (!value[i].is_number()) return Error{"a contour point holds numbers only"};
    (i == 0 ? point.time : point.pitch) = value[i].get<double>();
  }
  return point;
}

Json toJson(const ContourPoint& point) {
  // Both numbers are written, so a point read from [1.5] goes out as [1.5, 60.0].
  return Json::array({point.time, point.pitch});
}

Result<ContourTrace> contourTraceFromJson(const Json& array) {
  if (!array.is_array()) return Error{"a pitch trace must be a JSON array"};
  ContourTrace trace;
  trace.reserve(array.size());
  for (const Json& entry : array) {
    auto point = contourPointFromJson(entry);
    if (!point) return Error{point.error()};
    // Points keep the order of the array; nothing here sorts them or checks their times.
    trace.push_back(*point);
  }
  return trace;
}

Json toJson(const ContourTrace& trace) {
  Json array = Json::array();
  for (const ContourPoint& p : trace) array.push_back(toJson(p));
  return array;
}

Result<StemTracesMap> stemTracesMapFromJson(const Json& object) {
  if (!object.is_object()) return Error{"the traces of all stems must be a JSON object"};
  StemTracesMap map;
  for (const auto& [key, value] : object.items()) {
    auto trace = contourTraceFromJson(value);
    // The stem key is added here, as the inner readers do not know it.
    if (!trace) return Error{"trace of stem \"" + key + "\": " + trace.error()};
    map.set(key, std::move(trace).value());
  }
  return map;
}

Json toJson(const StemTracesMap& traces) {
  Json object = Json::object();
  traces.forEach([&](const std::string& key, const ContourTrace& trace) { object[key] = toJson(trace); });
  return object;
}

}  // namespace tessaly
