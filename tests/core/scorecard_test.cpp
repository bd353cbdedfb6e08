/*
 * Checks how sung notes are graded for pitch. scoreNote gives one note an error (size only) and a
 * deviation (with sign), both in cents; computeScorecard leaves out entries that are not sung,
 * sorts the rest into three buckets and averages both figures. The average error then leads to a
 * grade, and the grade to its colour and verdict, while the average deviation leads to the
 * tendency text.
 */
#include <gtest/gtest.h>

#include "core/inspection/IntonationText.h"
#include "core/inspection/Scorecard.h"

namespace tessaly {
namespace {

NoteList notes(const char* jsonArray) {
  return *noteListFromJson(Json::parse(jsonArray));
}

TEST(Scorecard, ScoresEachNoteFromItsContourOrItsShiftedPitch) {
  // With a contour, the error is the mean of the absolute values and the deviation the plain mean:
  // -12 and 12 give 12 and 0. Without one, the shifted pitch is measured from the nearest
  // semitone: 60.2 less 30 cents is 59.9, so 10 and -10; 60.4 plus 105 cents is 61.45, so 45.
  const struct {
    const char* note;
    double error;
    double deviation;
  } cases[] = {
      {R"({"actual_midi": 60, "contour": [-12, 12]})", 12.0, 0.0},
      {R"({"actual_midi": 60.3, "contour": [-12, 12], "cents_shift": 50})", 12.0, 0.0},  // edits not judged
      {R"({"actual_midi": 60.2})", 20.0, 20.0},
      {R"({"actual_midi": 60.2, "cents_shift": -30})", 10.0, -10.0},
      {R"({"actual_midi": 60.4, "semitone_shift": 1, "cents_shift": 5})", 45.0, 45.0},
      {R"({"actual_midi": 60.2, "contour": []})", 20.0, 20.0},  // an empty contour measures nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const NoteScore score = scoreNote(NoteRecord(Json::parse(c.note)));
    EXPECT_NEAR(score.error, c.error, 1e-9);
    EXPECT_NEAR(score.deviation, c.deviation, 1e-9);
  }
}

// Entries whose shifted pitch rounds to 36 or lower are left out: 36.2 and 35 + 1 both go.
TEST(Scorecard, CountsOnlySungNotes) {
  const Scorecard card = computeScorecard(notes(R"([
      {"actual_midi": 60.05},
      {"actual_midi": 61, "isDeleted": true},
      {"actual_midi": 62, "type": "xray_line"},
      {"actual_midi": 36.2},
      {"actual_midi": 35, "semitone_shift": 1},
      {"actual_midi": 36, "semitone_shift": 1, "contour": [40]},
      {"actual_midi": 36.6},
      "not a note"
  ])"));
  // Kept: 60.05, 37 (36 + 1) and 36.6 (rounds to 37); an entry that is not
  // a note is no note at C4 either.
  EXPECT_EQ(card.noteCount, 3);
  // 60.05 is 5 cents off. The contour of 40 and the 36.6, which lies 40 below 37, are both off
  // pitch.
  EXPECT_EQ(card.precision, 1);
  EXPECT_EQ(card.acceptable, 0);
  EXPECT_EQ(card.offPitch, 2);
}

TEST(Scorecard, BucketsAverageAndTendency) {
  // The bucket limits of 10 and 25 belong to the better bucket. 59.75 is exact in binary, so it
  // lands on 25 without rounding, while 60.251 falls just beyond.
  const Scorecard card = computeScorecard(notes(R"([
      {"contour": [-12, 12]},
      {"contour": [10, 10]},
      {"actual_midi": 60.251},
      {"actual_midi": 59.75}
  ])"));
  EXPECT_EQ(card.noteCount, 4);
  EXPECT_EQ(card.precision, 1);   // 10
  EXPECT_EQ(card.acceptable, 2);  // 12 and 25
  EXPECT_EQ(card.offPitch, 1);    // 25.1
  EXPECT_NEAR(card.averageError, (12 + 10 + 25.1 + 25) / 4.0, 1e-9);
  EXPECT_NEAR(card.tendency, (0 + 10 + 25.1 - 25) / 4.0, 1e-9);
  EXPECT_EQ(bucketPercentText(card.acceptable, card.noteCount), "50.0% (2)");
  EXPECT_EQ(bucketPercentText(0, card.noteCount), "0.0% (0)");
  EXPECT_EQ(bucketPercentText(1, 3), "33.3% (1)");

  const Scorecard single = computeScorecard(notes(R"([{"actual_midi": 64.1}])"));
  EXPECT_EQ(single.noteCount, 1);
  EXPECT_NEAR(single.averageError, 10.0, 1e-9);
  EXPECT_EQ(bucketPercentText(single.precision, 1), "100.0% (1)");

  const Scorecard none = computeScorecard(notes(R"([{"isDeleted": true}])"));
  EXPECT_EQ(none.noteCount, 0);
  // With no notes the average is 0 and not the result of dividing by zero.
  EXPECT_EQ(none.averageError, 0.0);
}

TEST(Scorecard, GradeBoundsColoursAndVerdicts) {
  // Each bound opens the next, worse grade: 7.99 is still A+, 8.0 is already A. The same holds at
  // 12, 18, 25 and 35.
  const struct {
    double error;
    const char* grade;
    std::uint32_t colour;
    const char* verdict;
  } cases[] = {
      {0.0, "A+", kTealColor, "Mechanically Precise (Possible Pitch Correction)"},
      {7.99, "A+", kTealColor, "Mechanically Precise (Possible Pitch Correction)"},
      {8.0, "A", kTealColor, "Extremely Accurate (Studio Standard)"},
      {12.0, "B", kLightGreenColor, "Highly Accurate (Natural Human Variance)"},
      {18.0, "C", kAmberColor, "Average Expressive Pitch (Standard Variance)"},
      {24.99, "C", kAmberColor, "Average Expressive Pitch (Standard Variance)"},
      {25.0, "D", kOrangeColor, "Loose Pitch (Stylistic or Pitchy)"},
      {34.99, "D", kOrangeColor, "Loose Pitch (Stylistic or Pitchy)"},
      {35.0, "F", kRedColor, "Highly Variable (Raw / Unrestrained Phrasing)"},
      {400.0, "F", kRedColor, "Highly Variable (Raw / Unrestrained Phrasing)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(gradeFor(c.error), c.grade);
    EXPECT_EQ(gradeColor(c.grade), c.colour);
    EXPECT_EQ(getForensicPitchDescription(c.grade), c.verdict);
  }
  for (const char* other : {"", "E", "a+", "A+ "})
    EXPECT_EQ(getForensicPitchDescription(other), "Unknown Pitch Variance") << other;
}

TEST(Scorecard, TendencyBounds) {
  // Exactly 3 cents either way still counts as centred. The limit is tested before rounding, so
  // 3.04 is sharp although it is shown as +3.0.
  const struct {
    double tendency;
    const char* text;
    std::uint32_t colour;
  } cases[] = {
      {3.0, "Centered Pitch", kTealColor},         {-3.0, "Centered Pitch", kTealColor},
      {0.0, "Centered Pitch", kTealColor},         {3.04, "Tends Sharp (+3.0¢)", kOrangeColor},
      {-3.04, "Tends Flat (-3.0¢)", kOrangeColor}, {17.26, "Tends Sharp (+17.3¢)", kOrangeColor},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tendencyText(c.tendency), c.text) << c.tendency;
    EXPECT_EQ(tendencyColor(c.tendency), c.colour) << c.tendency;
  }
}

}  // namespace
}  // namespace tessaly
