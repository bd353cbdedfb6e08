#pragma once
// The note inspector's rules: the values it edits, what it shows about a
// note, and what saving and reverting write. Pure functions of a NoteRecord;
// the sheet (ui/inspector) only lays them out.
//
// Units: cents for every drift and shift, scales as factors (1.0 = as sung).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/records/NoteRecord.h"

namespace tessaly {

// What the sheet edits, taken from the stored note when it opens (defaults
// for absent keys). Nothing reaches the note before "Save Changes".
struct InspectorWorkingValues {
  int originalCents = 0;  // "cents_shift" as it was on opening; shown, never edited
  int newCents = 0;       // the edited "cents_shift"; may lie outside −100..100
  double vibratoScale = 1.0;
  double driftScale = 1.0;
  double timeRatio = 1.0;
  bool muted = false;
  bool deleted = false;
  // "forensics"."tuning_probability" when "forensics"."is_analyzed" is
  // exactly true; else 0.
  double tuningProbability = 0.0;
  bool forensicsAnalyzed = false;
};

InspectorWorkingValues inspectorWorkingValues(const NoteRecord& note);

// The numeric entries of the note's "contour" (cents); nothing when the note
// has no contour (key absent or null). A contour that is not a list reads as
// an empty one.
std::optional<std::vector<double>> contourCents(const NoteRecord& note);

// Note name of round(actual_midi + semitone_shift), e.g. "A4"; the cents
// shift is left out.
std::string inspectorHeading(const NoteRecord& note);

// The note's signed drift c: the mean of its contour when it has a
// non-empty one, else the distance of actual_midi from its nearest
// semitone.
double noteDriftCents(const NoteRecord& note);
// "+12.3¢" for c ≥ 0, "-4.0¢" below.
std::string driftText(double cents);
// Teal within 10 cents, amber up to 25, red beyond (the piano roll's bands).
std::uint32_t driftColor(double cents);

// The mean magnitude d of the contour; nothing without a non-empty contour.
std::optional<double> averageAbsoluteDrift(const NoteRecord& note);
// "X-Ray avg drift: 20.0¢", red when d > 15, else teal.
std::string averageDriftText(double cents);
std::uint32_t averageDriftColor(double cents);

// The line under the heading when the note has no contour.
std::string missingContourText(bool xrayVisible);

// The forensic verdict on a measured contour: only when the forensics were
// analysed, "mechanical" above 0.85 and "natural" below 0.3 (both bounds
// exclusive); nothing in between.
enum class TuningVerdict { none, mechanical, natural };
TuningVerdict tuningVerdict(const InspectorWorkingValues& values);
std::string tuningVerdictText(TuningVerdict verdict);
std::uint32_t tuningVerdictColor(TuningVerdict verdict);

// A pitch edit is one the "Revert Pitch" button can undo: a semitone shift,
// or a cents shift stored when the sheet opened.
bool hasPitchEdits(const NoteRecord& note, const InspectorWorkingValues& values);

// "+5¢", "0¢", "-7¢" (a plus sign only from 1 up).
std::string signedCentsText(int cents);
// "Original: +5¢  |  New: -7¢".
std::string centsComparisonText(const InspectorWorkingValues& values);
// round(scale × 100) followed by "%".
std::string percentText(double scale);
// As percentText, but "Flattened" when the drift is removed (exactly 0).
std::string driftScaleText(double driftScale);

// "Snap to Scale": the cents shift that cancels the note's drift.
int snapToScaleCents(const NoteRecord& note);

// "Save Changes": writes the six edited values into the note (every one,
// changed or not); "semitone_shift" stays.
void applyInspectorSave(NoteRecord& note, const InspectorWorkingValues& values);
// "Revert Pitch": the note's semitone and cents shifts back to 0.
void revertPitchEdits(NoteRecord& note);

}  // namespace tessaly
