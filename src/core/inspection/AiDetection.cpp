/*
 * Reads the JSON answer of a scan defensively and derives what the dialog and heat map show. Small
 * lookup helpers absorb missing keys and wrong types, so the public readers return fallbacks where
 * the answer is incomplete. The stored result keeps the events and a cleaned heat list, while the
 * other readers work directly on the answer or on a single event. The colour rules are plain
 * thresholds or severity matches.
 */
#include "core/inspection/AiDetection.h"

#include <algorithm>
#include <cmath>

#include "core/workspace/ScreenRules.h"

namespace tessaly {
namespace {

// Null means that the object lacks the key or is no object at all; a key holding JSON null still
// gives a valid pointer. The pointer refers into `object`, so it must not outlive it.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string textIn(const Json& answer, const char* group, const char* key) {
  const Json* g = member(answer, group);
  const Json* value = g ? member(*g, key) : nullptr;
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

double numberIn(const Json& answer, const char* group, const char* key, double fallback) {
  const Json* g = member(answer, group);
  const Json* value = g ? member(*g, key) : nullptr;
  return value && value->is_number() ? value->get<double>() : fallback;
}

// Returns a reference into `answer`, or to a static empty array when there is no usable list. The
// static keeps the fallback alive after the call, but the caller must keep `answer` alive.
const Json& eventsOf(const Json& answer) {
  static const Json kNone = Json::array();
  const Json* events = member(answer, "events");
  return events && events->is_array() ? *events : kNone;
}

std::string severityOf(const Json& event) {
  const Json* s = member(event, "severity");
  return s && s->is_string() ? s->get<std::string>() : std::string();
}

}  // namespace

AiDetectionResult AiDetectionResult::fromJson(const Json& answer) {
  AiDetectionResult result;
  result.events = eventsOf(answer);
  // Created even when the answer has no heat map, so that heatmap() always has a list to
  // dereference after a scan.
  auto heat = std::make_shared<AiHeatmap>();
  if (const Json* list = member(answer, "heatmap"); list && list->is_array())
    for (const Json& entry : *list) {
      const Json* time = member(entry, "time");
      const Json* score = member(entry, "score");
      if (!time || !score || !time->is_number() || !score->is_number()) continue;
      const double t = time->get<double>(), v = score->get<double>();
      // Finiteness is checked first because clamp would let NaN through. A score of 1.3 is stored
      // as 1.0, while an entry with a non-finite time or score is dropped.
      if (std::isfinite(t) && std::isfinite(v)) heat->push_back({t, std::clamp(v, 0.0, 1.0)});
    }
  result.heatmapList = std::move(heat);
  return result;
}

std::vector<std::string> aiInspectionKeys(const std::string& activeStem) {
  if (activeStem == "drums") return {"kick", "snare", "hihat", "toms", "cymbals"};
  return {activeStem};
}

bool canStartAiInspection(const TessalyDAWStateBase& state) {
  return toolsIdle(state) && isActiveStemAvailable(state);
}

std::uint32_t aiScoreColor(double score) {
  // This score is judged against 50, whereas the heat map scores further down run from 0 to 1.
  return score >= 50.0 ? kAiScoreHighColor : kAiScoreLowColor;
}

std::vector<Json> shownAiEvents(const Json& answer, const std::optional<std::string>& filter) {
  std::vector<Json> shown;
  for (const Json& event : eventsOf(answer)) {
    // Without a filter even malformed events are kept, which matches aiEventCount. With one, an
    // event lacking a text "metric_key" is left out.
    if (filter) {
      const Json* key = member(event, "metric_key");
      if (!key || !key->is_string() || key->get<std::string>() != *filter) continue;
    }
    shown.push_back(event);
  }
  return shown;
}

std::size_t aiEventCount(const Json& answer) {
  return eventsOf(answer).size();
}

bool isAiEventNearPlayhead(double playheadSec, double timestampSec) {
  // Applies on both sides of the event and excludes the limit: 0.8 s away is near, exactly 1 s is
  // not.
  return std::abs(playheadSec - timestampSec) < 1.0;
}

std::uint32_t aiSeverityRowColor(const Json& event) {
  // The match is case-sensitive, and a missing or unknown severity falls through to the last
  // colour.
  const std::string severity = severityOf(event);
  if (severity == "high") return 0xFFFF5252;
  if (severity == "medium") return 0xFFFFAB40;
  return 0xFFFFC107;
}

std::uint32_t aiSeverityMarkColor(const Json& event) {
  return severityOf(event) == "high" ? 0xFFFF5252 : 0xFFFFD740;
}

double aiDurationSec(const Json& answer) {
  // The fallback replaces only a missing or non-numeric duration; a 0 in the answer is returned as
  // 0.
  return numberIn(answer, "file_info", "duration_sec", 10.0);
}

double aiScore(const Json& answer) {
  return numberIn(answer, "summary", "ai_probability_score", 0.0);
}

std::string aiFileInfoText(const Json& answer, const char* key) {
  const Json* g = member(answer, "file_info");
  const Json* value = g ? member(*g, key) : nullptr;
  // Numbers are turned into their JSON text here because textIn accepts strings only and would
  // give an empty text.
  if (value && value->is_number()) return value->dump();
  return textIn(answer, "file_info", key);
}

std::string aiSummaryText(const Json& answer, const char* key) {
  return textIn(answer, "summary", key);
}

std::string aiEventDetailText(const Json& event) {
  const Json* detail = member(event, "detail");
  if (!detail || detail->is_null()) return "null";
  return detail->is_string() ? detail->get<std::string>() : detail->dump();
}

double aiEventTime(const Json& event) {
  const Json* t = member(event, "timestamp_sec");
  return t && t->is_number() ? t->get<double>() : 0.0;
}

std::uint32_t aiHeatBandColor(double score) {
  if (score > 0.75) return kAiHeatHighColor;
  if (score > 0.45) return kAiHeatMediumColor;
  return kAiHeatLowColor;
}

bool aiHeatBandHasEdge(double score) {
  // Uses the same limit as the high colour in aiHeatBandColor, so change both together. A score of
  // 0.8 gets that colour and an edge; 0.75 gets the medium colour and none.
  return score > 0.75;
}

}  // namespace tessaly
