/*
 * Checks the numbers, texts and colours that the note inspector derives from a note's JSON, and
 * what it writes back. Functions such as noteDriftCents read the note directly, while
 * inspectorWorkingValues copies the editable values into a struct that changes apart from the
 * note. applyInspectorSave carries that struct back into the record, and revertPitchEdits clears
 * the stored shifts. Most tests are tables whose rows sit on or next to a limit, so a changed
 * bound or rounding rule shows up as one failing row.
 */
#include <gtest/gtest.h>

#include "core/inspection/IntonationText.h"
#include "core/inspection/NoteInspection.h"

namespace tessaly {
namespace {

NoteRecord note(const char* json) {
  return NoteRecord(Json::parse(json));
}

// The heading counts the semitone shift but not the cents: 68.8 + 2 = 70.8 is nearest to 71, B4,
// with a drift of -20. Adding the 90 cents would have given 71.7 and C5. For the contour [10, -30,
// 20] the mean is 0, while the mean magnitude is 60 / 3 = 20. A note without a pitch reads as C4.
TEST(NoteInspection, DriftHeadingAndContourLineByNote) {
  const struct {
    const char* note;
    const char* heading;
    const char* drift;
    std::uint32_t driftColour;
    // Empty when there is no contour or the contour has no entries, since there is then nothing to
    // average.
    std::optional<double> averageDrift;
  } cases[] = {
      // Without a contour the drift is the distance from the nearest semitone.
      {R"({"actual_midi": 60.37})", "C4", "+37.0¢", kRedColor, std::nullopt},
      {R"({"actual_midi": 60.37, "contour": null})", "C4", "+37.0¢", kRedColor, std::nullopt},
      {R"({"actual_midi": 68.8, "semitone_shift": 2, "cents_shift": 90})", "B4", "-20.0¢", kAmberColor,
       std::nullopt},
      // An empty contour measures nothing: the drift still comes from the pitch.
      {R"({"actual_midi": 60.05, "contour": []})", "C4", "+5.0¢", kTealColor, std::nullopt},
      // A contour replaces the pitch's own fraction: its mean and mean magnitude.
      {R"({"actual_midi": 60.37, "contour": [10, -30, 20]})", "C4", "+0.0¢", kTealColor, 20.0},
      {R"({"actual_midi": 57, "contour": [-12, -14]})", "A3", "-13.0¢", kAmberColor, 13.0},
      // Entries that are not numbers are not measurements.
      {R"({"contour": [4, "x", null, -8]})", "C4", "-2.0¢", kTealColor, 6.0},
      {R"({"actual_midi": 59.5})", "C4", "-50.0¢", kRedColor, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const NoteRecord n = note(c.note);
    EXPECT_EQ(inspectorHeading(n), c.heading);
    EXPECT_EQ(driftText(noteDriftCents(n)), c.drift);
    EXPECT_EQ(driftColor(noteDriftCents(n)), c.driftColour);
    EXPECT_EQ(averageAbsoluteDrift(n), c.averageDrift);
  }
  EXPECT_EQ(averageDriftText(20.0), "X-Ray avg drift: 20.0¢");
  EXPECT_EQ(averageDriftColor(15.0), kTealColor);
  // The average has two colours, not three: 15.0 still passes as teal and anything above it turns
  // red.
  EXPECT_EQ(averageDriftColor(15.05), kRedColor);
  EXPECT_EQ(missingContourText(false), "X-Ray not enabled");
  EXPECT_EQ(missingContourText(true), "X-Ray: processing...");
}

// The sheet's drift colours and the piano roll's note colours judge the
// same cents the same way: only the in-tune hue differs (teal, light blue).
TEST(NoteInspection, DriftBandsAgreeWithTheTimelinesDeviationColours) {
  // The values lie on, just inside and just outside the limits of 10 and 25 on both sides of zero.
  // Moving a limit in one of the two functions but not in the other makes a row fail.
  for (double cents : {0.0, 9.99, 10.0, -10.0, 10.01, 24.9, 25.0, -25.0, 25.01, -25.01, 120.0}) {
    const std::uint32_t timeline = deviationColor(cents);
    const std::uint32_t sheet = driftColor(cents);
    EXPECT_EQ(sheet == kTealColor, timeline == kInTuneColor) << cents;
    EXPECT_EQ(sheet == kAmberColor, timeline == kSlightlyOffColor) << cents;
    EXPECT_EQ(sheet == kRedColor, timeline == kOffPitchColor) << cents;
  }
}

// A probability above 0.85 is mechanical and one below 0.3 is natural; the two limits and all
// between them give no verdict. The analysed flag must be a JSON true: the text "true" and the
// number 1 do not count. An analysed note without a probability reads as 0 and so as natural.
TEST(NoteInspection, VerdictNeedsAnalysedForensicsAndExclusiveBounds) {
  const struct {
    const char* forensics;
    TuningVerdict verdict;
  } cases[] = {
      {R"({"is_analyzed": true, "tuning_probability": 0.95})", TuningVerdict::mechanical},
      {R"({"is_analyzed": true, "tuning_probability": 0.851})", TuningVerdict::mechanical},
      {R"({"is_analyzed": true, "tuning_probability": 0.85})", TuningVerdict::none},
      {R"({"is_analyzed": true, "tuning_probability": 0.5})", TuningVerdict::none},
      {R"({"is_analyzed": true, "tuning_probability": 0.3})", TuningVerdict::none},
      {R"({"is_analyzed": true, "tuning_probability": 0.29})", TuningVerdict::natural},
      {R"({"is_analyzed": true})", TuningVerdict::natural},  // probability 0
      {R"({"is_analyzed": false, "tuning_probability": 0.95})", TuningVerdict::none},
      {R"({"is_analyzed": "true", "tuning_probability": 0.95})", TuningVerdict::none},
      {R"({"is_analyzed": 1, "tuning_probability": 0.1})", TuningVerdict::none},
      {R"(null)", TuningVerdict::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.forensics);
    Json json = Json::object();
    json["forensics"] = Json::parse(c.forensics);
    EXPECT_EQ(tuningVerdict(inspectorWorkingValues(NoteRecord(json))), c.verdict);
  }
  EXPECT_EQ(tuningVerdictText(TuningVerdict::mechanical), "Mechanical Tuning Detected");
  EXPECT_EQ(tuningVerdictText(TuningVerdict::natural), "Natural Human Wobble");
  EXPECT_EQ(tuningVerdictColor(TuningVerdict::mechanical), kRedColor);
  EXPECT_EQ(tuningVerdictColor(TuningVerdict::natural), kTealColor);
}

TEST(NoteInspection, WorkingValuesReadDefaultsAndTheRevertButtonFollowsTheOpeningShifts) {
  // An empty record must give neutral values: scales and time ratio of 1 and no shift, so that
  // saving them unchanged does not alter how the note sounds.
  const InspectorWorkingValues empty = inspectorWorkingValues(NoteRecord());
  EXPECT_EQ(empty.originalCents, 0);
  EXPECT_EQ(empty.newCents, 0);
  EXPECT_EQ(empty.vibratoScale, 1.0);
  EXPECT_EQ(empty.driftScale, 1.0);
  EXPECT_EQ(empty.timeRatio, 1.0);
  EXPECT_FALSE(empty.muted);
  EXPECT_FALSE(empty.deleted);

  const NoteRecord stored = note(
      R"({"cents_shift": -140, "vibrato_scale": 0.5, "drift_scale": 0, "time_ratio": 1.5,
          "isMuted": true, "isDeleted": true})");
  InspectorWorkingValues v = inspectorWorkingValues(stored);
  EXPECT_EQ(v.originalCents, -140);  // kept as stored, outside the slider's range
  EXPECT_EQ(v.newCents, -140);
  EXPECT_EQ(v.vibratoScale, 0.5);
  // A stored 0 is a real setting and must not be mistaken for an absent key, which would read as
  // 1.
  EXPECT_EQ(v.driftScale, 0.0);
  EXPECT_EQ(v.timeRatio, 1.5);
  EXPECT_TRUE(v.muted && v.deleted);

  const struct {
    const char* note;
    bool edited;
  } cases[] = {{"{}", false},
               {R"({"semitone_shift": 0, "cents_shift": 0})", false},
               {R"({"semitone_shift": -1})", true},
               {R"({"cents_shift": 3})", true}};
  for (const auto& c : cases) {
    const NoteRecord n = note(c.note);
    InspectorWorkingValues working = inspectorWorkingValues(n);
    working.newCents = 40;  // moving the slider is not a stored edit
    // The answer depends on the shifts the note was opened with. The first two rows stay unedited
    // although newCents is now 40, and a semitone shift counts even when the cents are 0.
    EXPECT_EQ(hasPitchEdits(n, working), c.edited) << c.note;
  }
}

TEST(NoteInspection, ReadoutTexts) {
  const struct {
    int cents;
    const char* text;
  } cents[] = {{0, "0¢"}, {1, "+1¢"}, {100, "+100¢"}, {-7, "-7¢"}, {-137, "-137¢"}};
  // Zero has no sign, while positive values get an explicit plus.
  for (const auto& c : cents) EXPECT_EQ(signedCentsText(c.cents), c.text);
  InspectorWorkingValues v;
  v.originalCents = 5;
  v.newCents = -37;
  EXPECT_EQ(centsComparisonText(v), "Original: +5¢  |  New: -37¢");

  const struct {
    double scale;
    const char* percent;
    // "Flattened" is kept for a scale of exactly zero, negative zero included. 0.004 also rounds
    // to 0% but keeps the number, because some drift is left.
    const char* drift;
  } scales[] = {{1.0, "100%", "100%"},    {0.0, "0%", "Flattened"}, {0.004, "0%", "0%"},
                {0.005, "1%", "1%"},      {1.999, "200%", "200%"},  {0.5, "50%", "50%"},
                {-0.0, "0%", "Flattened"}};
  for (const auto& s : scales) {
    EXPECT_EQ(percentText(s.scale), s.percent) << s.scale;
    EXPECT_EQ(driftScaleText(s.scale), s.drift) << s.scale;
  }
}

// The result is the negated drift, rounded to whole cents, and it replaces the stored shift
// instead of adding to it: 60.37 gives -37 with or without a stored 12. With a contour the mean
// decides, so [-140, -120] gives a drift of -130 and a snap of 130.
TEST(NoteInspection, SnapToScaleCancelsTheDriftWhateverTheStoredShift) {
  const struct {
    const char* note;
    int cents;
  } cases[] = {
      {R"({"actual_midi": 60.37})", -37},
      {R"({"actual_midi": 60.37, "cents_shift": 12})", -37},
      {R"({"actual_midi": 59.75})", 25},
      {R"({"contour": [10, -30, 20]})", 0},
      // More than a semitone of drift snaps beyond the slider's range.
      {R"({"contour": [-140, -120]})", 130},
  };
  for (const auto& c : cases) EXPECT_EQ(snapToScaleCents(note(c.note)), c.cents) << c.note;
}

TEST(NoteInspection, SaveWritesAllSixValuesAndKeepsTheRest) {
  NoteRecord n = note(R"({"start_time": 1.0, "semitone_shift": 2, "cents_shift": 4, "contour": [1]})");
  InspectorWorkingValues v = inspectorWorkingValues(n);
  applyInspectorSave(n, v);  // nothing changed: still all six are written
  // The five keys the note lacked are added with their neutral values. The semitone shift, start
  // time and contour are not among the six and stay as they were.
  EXPECT_EQ(n.json(), Json::parse(R"({"start_time": 1.0, "semitone_shift": 2, "cents_shift": 4,
      "contour": [1], "vibrato_scale": 1.0, "drift_scale": 1.0, "time_ratio": 1.0, "isMuted": false,
      "isDeleted": false})"));

  // Each of the six now differs from what was stored, so a value the save forgets fails below. The
  // -130 must be written as it is, without being cut to the slider's range.
  v.newCents = -130;
  v.vibratoScale = 0.0;
  v.driftScale = 2.0;
  v.timeRatio = 0.5;
  v.muted = true;
  v.deleted = true;
  applyInspectorSave(n, v);
  EXPECT_EQ(n.semitoneShift(), 2);
  EXPECT_EQ(n.centsShift(), -130);
  EXPECT_EQ(n.vibratoScale(), 0.0);
  EXPECT_EQ(n.driftScale(), 2.0);
  EXPECT_EQ(n.timeRatio(), 0.5);
  EXPECT_TRUE(n.isMuted());
  EXPECT_TRUE(n.isDeleted());

  // Clears both shifts, including the semitone shift that the save never touched.
  revertPitchEdits(n);
  EXPECT_EQ(n.semitoneShift(), 0);
  EXPECT_EQ(n.centsShift(), 0);
  EXPECT_TRUE(n.isMuted());  // only the pitch goes back
}

}  // namespace
}  // namespace tessaly
