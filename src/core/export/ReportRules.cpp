/*
 * Turns a stem's notes and an optional detection result into labelled markers, and formats the
 * texts that accompany a report. One function decides whether a note counts as corrected, the
 * marker builder turns each accepted probability into a label, and the resulting list can then be
 * written as JSON in the same order. No state is kept between calls.
 */
#include "core/export/ReportRules.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/persistence/ProjectNames.h"
#include "core/pitch/PitchLabels.h"

namespace tessaly {

namespace {

// The lambda takes unsigned char because toupper is undefined for negative char values, which
// bytes outside ASCII can be.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// Strings are returned bare, since dump() would wrap them in quotes.
std::string textOf(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "null";
  return value.dump();
}

}  // namespace

std::optional<double> likelyCorrectedProbability(const NoteRecord& note) {
  const Json* forensics = note.forensics();
  if (!forensics) return std::nullopt;
  const auto analysed = forensics->find("is_analyzed");
  if (analysed == forensics->end() || !analysed->is_boolean() || !analysed->get<bool>()) return std::nullopt;
  const double p = numberOr(*forensics, "tuning_probability", 0.0);
  // The limit is exclusive: exactly 0.65 yields nothing.
  return p > kLikelyCorrectedAbove ? std::optional<double>(p) : std::nullopt;
}

std::vector<ReportMarker> markedStemMarkers(const NoteList& notes,
                                            const std::optional<Json>& aiDetectionResult) {
  std::vector<ReportMarker> markers;
  // The raw probability is tested and only the label is rounded, so 0.651 passes and reads
  // "(65%)".
  for (const NoteRecord& note : notes)
    if (const auto p = likelyCorrectedProbability(note))
      markers.push_back(
          {note.startTime(), "[TUNE] Pitch Corrected (" + std::to_string(roundHalfAway(*p * 100.0)) + "%)"});
  if (!aiDetectionResult || !aiDetectionResult->is_object()) return markers;
  const auto events = aiDetectionResult->find("events");
  if (events == aiDetectionResult->end() || !events->is_array()) return markers;
  // Events follow all notes and are not merged by time. An event without a severity or metric name
  // still gets a marker, with "null" in that place.
  for (const Json& event : *events) {
    if (!event.is_object()) continue;
    const std::string severity = event.contains("severity") ? textOf(event["severity"]) : "null";
    const std::string metric = event.contains("metric_name") ? textOf(event["metric_name"]) : "null";
    markers.push_back({numberOr(event, "timestamp_sec", 0.0), "[" + upper(severity) + "] " + metric});
  }
  return markers;
}

Json markersToJson(const std::vector<ReportMarker>& markers) {
  // Starting from an array makes an empty marker list come out as [] and not null.
  Json list = Json::array();
  for (const ReportMarker& m : markers)
    list.push_back({{"timestamp_sec", m.timestampSec}, {"label", m.label}});
  return list;
}

std::string dossierSessionMeta(const std::string& originalFileName, double songDuration,
                               const std::string& stemKey) {
  const Json meta = {{"filename", originalFileName},
                     {"duration", songDuration},
                     {"stem_target", stemKey},
                     {"xray_enabled", true},
                     {"version", "1.5.0"}};
  return meta.dump();
}

std::string decimalText(double value) {
  // JSON has no form for NaN or infinity, so these become "0.0".
  return std::isfinite(value) ? Json(value).dump() : "0.0";
}

std::string reportFileName(const std::string& originalFileName, const std::string& suffix) {
  return withoutLastExtension(originalFileName) + "_" + suffix;
}

}  // namespace tessaly
