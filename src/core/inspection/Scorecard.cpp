/*
 * Turns a stem's notes into a scorecard, then turns its numbers into grades, colours and display
 * texts. computeScorecard filters with isScoredNote, takes error and deviation from scoreNote, and
 * sums them into counts and averages. The average error then goes to gradeFor, whose text is the
 * key for gradeColor and getForensicPitchDescription; kGrades backs all three, so they agree.
 * Nothing is kept between calls.
 */
#include "core/inspection/Scorecard.h"

#include <cmath>
#include <iterator>

#include "core/inspection/IntonationText.h"
#include "core/inspection/NoteInspection.h"
#include "core/pitch/PitchLabels.h"

namespace tessaly {

namespace {

// Unpitched hits are parked on this row; they are not sung notes.
constexpr int kUnpitchedRow = 36;

struct GradeRow {
  double below;  // E < below
  const char* grade;
  std::uint32_t color;
  const char* verdict;
};

// Ascending by `below`, since gradeFor takes the first row that fits. Bounds are exclusive: 8.0 is
// "A", not "A+".
constexpr GradeRow kGrades[] = {
    {8.0, "A+", kTealColor, "Mechanically Precise (Possible Pitch Correction)"},
    {12.0, "A", kTealColor, "Extremely Accurate (Studio Standard)"},
    {18.0, "B", kLightGreenColor, "Highly Accurate (Natural Human Variance)"},
    {25.0, "C", kAmberColor, "Average Expressive Pitch (Standard Variance)"},
    {35.0, "D", kOrangeColor, "Loose Pitch (Stylistic or Pitchy)"},
    {INFINITY, "F", kRedColor, "Highly Variable (Raw / Unrestrained Phrasing)"},
};

const GradeRow* findGrade(const std::string& grade) {
  for (const GradeRow& row : kGrades)
    if (grade == row.grade) return &row;
  return nullptr;
}

constexpr double kTendencyThreshold = 3.0;

}  // namespace

bool isScoredNote(const NoteRecord& note) {
  // The object check comes first, so the field reads after it see only objects. The row test uses
  // the shifted pitch: 35 moved up by 1 is left out.
  return note.json().is_object() && !note.isDeleted() && note.type() != NoteType::xrayLine &&
         roundHalfAway(note.actualMidi() + note.semitoneShift()) != kUnpitchedRow;
}

NoteScore scoreNote(const NoteRecord& note) {
  // A contour of +20 and -20 gives error 20 but deviation 0.
  if (const auto contour = averageAbsoluteDrift(note)) return {*contour, noteDriftCents(note)};
  const double shifted = note.actualMidi() + note.semitoneShift();
  // Pitch 69.7 lies 30 cents below 70; with a cents shift of 10, s = -20 and e = 20.
  const double deviation = (shifted - std::round(shifted)) * 100.0 + note.centsShift();
  return {std::abs(deviation), deviation};
}

Scorecard computeScorecard(const NoteList& notes) {
  Scorecard card;
  double errorSum = 0.0;
  double deviationSum = 0.0;
  for (const NoteRecord& note : notes) {
    if (!isScoredNote(note)) continue;
    const NoteScore score = scoreNote(note);
    ++card.noteCount;
    errorSum += score.error;
    deviationSum += score.deviation;
    switch (deviationBand(score.error)) {
      case DeviationBand::inTune:
        ++card.precision;
        break;
      case DeviationBand::slightlyOff:
        ++card.acceptable;
        break;
      case DeviationBand::offPitch:
        ++card.offPitch;
        break;
    }
  }
  // With no scored notes both averages stay 0, which gradeFor would call "A+"; noteCount tells the
  // cases apart.
  if (card.noteCount > 0) {
    card.averageError = errorSum / card.noteCount;
    card.tendency = deviationSum / card.noteCount;
  }
  return card;
}

std::string gradeFor(double averageError) {
  for (const GradeRow& row : kGrades)
    if (averageError < row.below) return row.grade;
  return kGrades[std::size(kGrades) - 1].grade;  // an error that is not a number
}

std::uint32_t gradeColor(const std::string& grade) {
  const GradeRow* row = findGrade(grade);
  return row ? row->color : kRedColor;
}

std::string getForensicPitchDescription(const std::string& grade) {
  const GradeRow* row = findGrade(grade);
  return row ? row->verdict : "Unknown Pitch Variance";
}

std::string tendencyText(double tendency) {
  // Exactly 3.0 either way still counts as centred, here and in tendencyColor.
  if (tendency > kTendencyThreshold) return "Tends Sharp (+" + oneDecimal(tendency) + "¢)";
  if (tendency < -kTendencyThreshold) return "Tends Flat (" + oneDecimal(tendency) + "¢)";
  return "Centered Pitch";
}

std::uint32_t tendencyColor(double tendency) {
  return std::abs(tendency) > kTendencyThreshold ? kOrangeColor : kTealColor;
}

double bucketPercentage(int count, int noteCount) {
  return noteCount > 0 ? 100.0 * count / noteCount : 0.0;
}

std::string bucketPercentText(int count, int noteCount) {
  return oneDecimal(bucketPercentage(count, noteCount)) + "% (" + std::to_string(count) + ")";
}

}  // namespace tessaly
