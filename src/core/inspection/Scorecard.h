#pragma once
// The performance scorecard's rules: which notes of a stem are scored, each
// note's error and deviation, the accuracy buckets, the average error E, the
// sharp/flat tendency T and the grade with its verdict. Pure functions.
//
// Units: cents. Colours: ARGB.

#include <cstdint>
#include <string>

#include "core/records/NoteList.h"

namespace tessaly {

// A JSON object that is not deleted, not an X-Ray line, and not on the rounded pitch 36 (the row
// where unpitched hits are parked).
bool isScoredNote(const NoteRecord& note);

// A scored note's absolute error e and signed deviation s. With a non-empty
// contour both come from the contour alone (edits are not judged); otherwise
// s is the shifted pitch's distance from its semitone plus the cents shift,
// and e = |s|.
struct NoteScore {
  double error = 0.0;
  double deviation = 0.0;
};
NoteScore scoreNote(const NoteRecord& note);

struct Scorecard {
  int noteCount = 0;          // n, the scored notes
  int precision = 0;          // e ≤ 10
  int acceptable = 0;         // 10 < e ≤ 25
  int offPitch = 0;           // e > 25
  double averageError = 0.0;  // E = Σe / n (0 when n = 0)
  double tendency = 0.0;      // T = Σs / n (0 when n = 0)
};
Scorecard computeScorecard(const NoteList& notes);

// "A+" below 8, "A" below 12, "B" below 18, "C" below 25, "D" below 35,
// else "F".
std::string gradeFor(double averageError);
std::uint32_t gradeColor(const std::string& grade);
// The verdict shown for a grade; "Unknown Pitch Variance" for any other text.
std::string getForensicPitchDescription(const std::string& grade);

// "Tends Sharp (+3.1¢)" above 3, "Tends Flat (-3.0¢)" below −3, else
// "Centered Pitch"; orange when it tends, else teal.
std::string tendencyText(double tendency);
std::uint32_t tendencyColor(double tendency);

// count / n as a percentage with one decimal: "12.5% (1)".
double bucketPercentage(int count, int noteCount);
std::string bucketPercentText(int count, int noteCount);

}  // namespace tessaly
