// The rules of a take comparison: the verdict bands, the meter envelope
// moved by an offset, the texts of the summary, reading the server's answer.

#include <gtest/gtest.h>

#include "core/analysis/TakeComparison.h"

namespace tessaly {
namespace {

TEST(TakeComparison, VerdictBandsMeetAtTheirEdges) {
  // Each band includes its lower edge: 0.85 is exceptional and 0.7 moderate, while 0.8499 and 0.69
  // fall into the band below.
  const struct {
    double confidence;
    std::uint32_t color;
    const char* starts;
  } cases[] = {
      {1.0, 0xFF64FFDA, "VERDICT: Exceptional"}, {0.85, 0xFF64FFDA, "VERDICT: Exceptional"},
      {0.8499, 0xFFFFD740, "VERDICT: Moderate"}, {0.7, 0xFFFFD740, "VERDICT: Moderate"},
      {0.69, 0xFFFF5252, "VERDICT: Low"},        {0.0, 0xFFFF5252, "VERDICT: Low"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.confidence);
    const MatchVerdict verdict = matchVerdict(c.confidence);
    EXPECT_EQ(verdict.color, c.color);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(verdict.text.rfind(c.starts, 0), 0u) << verdict.text;
  }
  EXPECT_EQ(matchVerdict(0.9).text,
            "VERDICT: Exceptional alignment. Highly probable double-track or exact take match.");
}

TEST(TakeComparison, EnvelopeMovesByTheOffsetInEnvelopeSteps) {
  const std::vector<double> envelope{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};  // 10 values over 5 s
  // One step is the duration divided by the number of values, here 5 / 10 = 0.5 s, and the offset
  // is rounded to whole steps. A later start puts zeros in front and lengthens the envelope; an
  // earlier one drops values from the front, two for -1 s. 0.2 s is 0.4 of a step and rounds to
  // none. Without a song length there is no step to work with, so the envelope comes back
  // unchanged.
  const struct {
    const char* name;
    double offset;
    double duration;
    std::vector<double> expected;
  } cases[] = {
      {"0.25 s later: round(0.5) = 1 zero", 0.25, 5.0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"1 s later", 1.0, 5.0, {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"1 s earlier", -1.0, 5.0, {3, 4, 5, 6, 7, 8, 9, 10}},
      {"less than half a step", 0.2, 5.0, envelope},
      {"earlier by exactly its length", -5.0, 5.0, {}},
      {"earlier by more than its length", -30.0, 5.0, {}},
      {"no song length", 1.0, 0.0, envelope},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shiftEnvelope(envelope, c.offset, c.duration), c.expected);
  }
  EXPECT_TRUE(shiftEnvelope({}, 1.0, 5.0).empty());
}

TEST(TakeComparison, SummaryTextsRoundAsShown) {
  EXPECT_EQ(summaryOffsetText(0.25), "250.0 ms");
  EXPECT_EQ(summaryOffsetText(-0.01234), "-12.3 ms");
  EXPECT_EQ(summaryConfidenceText(0.9134), "91.3%");
  EXPECT_EQ(summaryRegionsText(3), "3 matched segments");
  EXPECT_EQ(alignedMessage(0.25), "Auto-Aligned! Offset applied: 250 ms.");
  // The message rounds to whole milliseconds, -12.6 to -13, whereas the summary keeps one decimal.
  EXPECT_EQ(alignedMessage(-0.0126), "Auto-Aligned! Offset applied: -13 ms.");
}

TEST(TakeComparison, AnswersAreReadWithDefaultsAndRefusedWhenMalformed) {
  // An empty object is a valid answer with defaults; only values of the wrong kind, or an answer
  // that is no object, are refused below.
  const auto empty = parseTakeAlignmentAnswer(Json::object());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->offsetSeconds, 0.0);
  EXPECT_EQ(empty->confidence, 0.0);
  EXPECT_FALSE(empty->shiftedNotes);
  EXPECT_TRUE(empty->identicalRegions.empty());
  EXPECT_FALSE(empty->alignedAudioBase64);
  for (const char* bad : {R"({"offset_sec": "soon"})", R"({"contour_1": {}})", R"({"shifted_notes": 4})",
                          R"({"aligned_audio_b64": 12})", "[]"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseTakeAlignmentAnswer(Json::parse(bad)).ok());
  }
}

TEST(TakeComparison, OnlyTwoDifferentTracksOutsideTheKitCanBeCompared) {
  const AudioChannel lead{"1", "Lead", "vocals", "vocals"};
  // Differs from lead in its label alone, so a new label does not make it another track.
  const AudioChannel same{"1", "Lead (again)", "vocals", "vocals"};
  const AudioChannel other{"2", "Double", "vocals2", "vocals"};
  EXPECT_TRUE(canCompareTracks(lead, other));
  EXPECT_FALSE(canCompareTracks(lead, same));
  EXPECT_FALSE(canCompareTracks(lead, std::nullopt));
  // A kit piece is refused on its own, whatever it would be compared with.
  EXPECT_FALSE(isComparableTrack({"3", "Kick", "kick", "kick"}));
  EXPECT_TRUE(isComparableTrack(other));
}

}  // namespace
}  // namespace tessaly
