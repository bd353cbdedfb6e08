#pragma once
// The AI-vocal inspection as the workstation keeps and shows it: the stored
// result of the last scan, which audio a scan sends, and the display rules
// of the forensics dialog and the timeline's heat map. Plain data and pure
// functions, any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json/Json.h"

namespace tessaly {

// One window of the server's heat map: its start (s) and local score (0..1).
struct AiHeatPoint {
  double time = 0.0;
  double score = 0.0;
  bool operator==(const AiHeatPoint&) const = default;
};
using AiHeatmap = std::vector<AiHeatPoint>;

struct AiDetectionResult {
  Json events = Json::array();  // the answer's "events" (empty when absent)
  // The answer's "heatmap" entries that carry a numeric "time" and "score"
  // (scores clamped to 0..1); empty when the answer has none. Shared and
  // never changed after the scan, so a painter can tell a new list by its
  // address.
  std::shared_ptr<const AiHeatmap> heatmapList = std::make_shared<const AiHeatmap>();

  const AiHeatmap& heatmap() const { return *heatmapList; }
  static AiDetectionResult fromJson(const Json& answer);
};

// The stem keys whose audio a scan of `activeStem` sends, in order: the five
// kit pieces for "drums", else the stem itself.
std::vector<std::string> aiInspectionKeys(const std::string& activeStem);

struct TessalyDAWStateBase;
// The toolbar button and the menu entry may start a scan: no job, X-Ray or
// upload running and the active stem's audio exists.
bool canStartAiInspection(const TessalyDAWStateBase& state);

// --- the forensics dialog
inline constexpr std::uint32_t kAiScoreHighColor = 0xFFFF5252;  // score ≥ 50
inline constexpr std::uint32_t kAiScoreLowColor = 0xFF69F0AE;
std::uint32_t aiScoreColor(double score);

// The answer's "events" whose "metric_key" is `filter` (all when none).
std::vector<Json> shownAiEvents(const Json& answer, const std::optional<std::string>& filter);
// How many events the answer holds, whatever the filter.
std::size_t aiEventCount(const Json& answer);
// An event row is highlighted while the dialog playhead lies within 1 s of it.
bool isAiEventNearPlayhead(double playheadSec, double timestampSec);

// Circle colour of an event row by "severity": red, orange, amber.
std::uint32_t aiSeverityRowColor(const Json& event);
// Mark colour of an event on the waveform strip: red for "high", else amber.
std::uint32_t aiSeverityMarkColor(const Json& event);

// The answer's facts with their fallbacks: "duration_sec" 10.0, score 0.0,
// texts "" when absent or not text.
double aiDurationSec(const Json& answer);
double aiScore(const Json& answer);
std::string aiFileInfoText(const Json& answer, const char* key);
std::string aiSummaryText(const Json& answer, const char* key);
// An event's "detail" as text: strings as they are, other values as JSON.
std::string aiEventDetailText(const Json& event);
double aiEventTime(const Json& event);

// --- the timeline heat map: the band colour of a window's score.
inline constexpr std::uint32_t kAiHeatHighColor = 0xD9FF5252;    // > 0.75
inline constexpr std::uint32_t kAiHeatMediumColor = 0xA6FFAB40;  // > 0.45
inline constexpr std::uint32_t kAiHeatLowColor = 0x3364FFDA;
inline constexpr std::uint32_t kAiHeatEdgeColor = 0xFFFF5252;  // the top line of a hot band
std::uint32_t aiHeatBandColor(double score);
bool aiHeatBandHasEdge(double score);

}  // namespace tessaly
