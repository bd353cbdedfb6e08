// The AI-vocal result as the workstation keeps it and the rules the
// forensics dialog shows it by.

#include <gtest/gtest.h>

#include "core/inspection/AiDetection.h"
#include "core/workspace/TessalyDAWStateBase.h"

namespace tessaly {
namespace {

// Shared by most tests below, which depend on its irregular entries: an unknown severity, an event
// without detail, a score above 1 and a time given as a string. Changing one shifts the expected
// counts and colours.
const Json kAnswer = Json::parse(R"({
  "file_info": {"filename": "vocals_check.wav", "duration_sec": 12.5, "sample_rate": 44100},
  "summary": {"ai_probability_score": 50, "verdict": "Likely machine-processed in places"},
  "events": [
    {"timestamp_sec": 1.0, "severity": "high", "metric_name": "Instant pitch jump", "detail": "x",
     "metric_key": "pitch_slew"},
    {"timestamp_sec": 2.0, "severity": "medium", "metric_name": "Formants", "detail": {"st": 2},
     "metric_key": "formant_decoupling"},
    {"timestamp_sec": 3.0, "severity": "odd", "metric_name": "Other", "metric_key": "pitch_slew"}
  ],
  "heatmap": [{"time": 0, "score": 0.2}, {"time": 1, "score": 1.7}, {"time": "2", "score": 0.3},
              {"time": 2, "score": 0.9}]
})");

TEST(AiDetectionResult, KeepsTheEventsAndReadsTheHeatmapEntriesThatAreNumbers) {
  const AiDetectionResult result = AiDetectionResult::fromJson(kAnswer);
  EXPECT_EQ(result.events, kAnswer["events"]);
  // Three of the four entries remain: the one with the string time is dropped, and the score 1.7
  // is cut to 1.0.
  EXPECT_EQ(result.heatmap(), (AiHeatmap{{0.0, 0.2}, {1.0, 1.0}, {2.0, 0.9}}));

  const AiDetectionResult bare = AiDetectionResult::fromJson(Json::parse(R"({"summary": {}})"));
  // Missing events become an empty array and not null, so callers can iterate without a check.
  EXPECT_TRUE(bare.events.is_array() && bare.events.empty());
  EXPECT_TRUE(bare.heatmap().empty());
  // An object in place of the heatmap array is read as no heatmap and does not raise an error.
  EXPECT_TRUE(AiDetectionResult::fromJson(Json::parse(R"({"heatmap": {"time": 1}})")).heatmap().empty());
}

TEST(AiDetectionRules, ScoreColourTurnsRedAtExactlyFifty) {
  EXPECT_EQ(aiScoreColor(50.0), kAiScoreHighColor);
  EXPECT_EQ(aiScoreColor(49.9), kAiScoreLowColor);
}

TEST(AiDetectionRules, FilterNarrowsTheListButNotTheFlagCount) {
  // No filter value means that every event is shown.
  EXPECT_EQ(shownAiEvents(kAnswer, std::nullopt).size(), 3u);
  EXPECT_EQ(shownAiEvents(kAnswer, "pitch_slew").size(), 2u);
  EXPECT_EQ(shownAiEvents(kAnswer, "grid_lock").size(), 0u);
  EXPECT_EQ(aiEventCount(kAnswer), 3u);
  // Events that are not an array count as none; the length of the text does not matter.
  EXPECT_EQ(aiEventCount(Json::parse(R"({"events": "none"})")), 0u);
}

TEST(AiDetectionRules, AnEventIsHighlightedWithinOneSecondOfThePlayhead) {
  // The distance must be strictly below one second on either side: 0.99 is highlighted and exactly
  // 1.0 is not.
  EXPECT_TRUE(isAiEventNearPlayhead(5.0, 5.99));
  EXPECT_TRUE(isAiEventNearPlayhead(5.0, 4.01));
  EXPECT_FALSE(isAiEventNearPlayhead(5.0, 6.0));
  EXPECT_FALSE(isAiEventNearPlayhead(5.0, 4.0));
}

TEST(AiDetectionRules, MissingFactsFallBack) {
  const Json empty = Json::object();
  // The duration falls back to 10 seconds and not to 0, unlike the score.
  EXPECT_EQ(aiDurationSec(empty), 10.0);
  EXPECT_EQ(aiScore(empty), 0.0);
  EXPECT_EQ(aiFileInfoText(empty, "filename"), "");
  EXPECT_EQ(aiSummaryText(empty, "verdict"), "");
  // Numbers come back as plain text, so the caller needs no separate path for them.
  EXPECT_EQ(aiFileInfoText(kAnswer, "sample_rate"), "44100");
  EXPECT_EQ(aiFileInfoText(kAnswer, "duration_sec"), "12.5");
  // A detail that is not a string is shown as compact JSON. The third event has no detail at all
  // and gives the text "null".
  EXPECT_EQ(aiEventDetailText(kAnswer["events"][1]), R"({"st":2})");
  EXPECT_EQ(aiEventDetailText(kAnswer["events"][2]), "null");
  // Severity colours: high, medium, anything else.
  EXPECT_EQ(aiSeverityRowColor(kAnswer["events"][0]), 0xFFFF5252u);
  EXPECT_EQ(aiSeverityRowColor(kAnswer["events"][1]), 0xFFFFAB40u);
  // "odd" is no known severity and takes the fallback colour.
  EXPECT_EQ(aiSeverityRowColor(kAnswer["events"][2]), 0xFFFFC107u);
  // The same medium event has one colour for its row and another for its mark, so the two
  // functions are not interchangeable.
  EXPECT_EQ(aiSeverityMarkColor(kAnswer["events"][1]), 0xFFFFD740u);
}

TEST(AiDetectionRules, ScansSendTheKitPiecesForDrumsAndTheStemOtherwise) {
  // The order of the pieces is part of the check, since vectors compare element by element.
  EXPECT_EQ(aiInspectionKeys("drums"),
            (std::vector<std::string>{"kick", "snare", "hihat", "toms", "cymbals"}));
  EXPECT_EQ(aiInspectionKeys("vocals"), (std::vector<std::string>{"vocals"}));
  EXPECT_EQ(aiInspectionKeys("original"), (std::vector<std::string>{"original"}));
}

}  // namespace
}  // namespace tessaly
