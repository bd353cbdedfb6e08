/*
 * Moves a note's edit settings into working values and back, and derives the texts, colours and
 * verdicts shown beside them. A caller reads the values, changes them and saves them, and the note
 * stays untouched until that save. Drift figures come from the contour, with the signed drift
 * falling back to the detected pitch. Semitone shifts lie outside the working values and are
 * cleared only by the revert.
 */
#include "core/inspection/NoteInspection.h"

#include <cmath>
#include <numeric>

#include "core/inspection/IntonationText.h"
#include "core/pitch/PitchLabels.h"

namespace tessaly {

namespace {

// Needs a non-empty list, as an empty one would divide zero by zero; both callers check this
// first.
double mean(const std::vector<double>& values) {
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

}  // namespace

InspectorWorkingValues inspectorWorkingValues(const NoteRecord& note) {
  InspectorWorkingValues v;
  v.originalCents = note.centsShift();
  // Both start equal; originalCents stays as the baseline for the comparison text and for
  // hasPitchEdits.
  v.newCents = v.originalCents;
  v.vibratoScale = note.vibratoScale();
  v.driftScale = note.driftScale();
  v.timeRatio = note.timeRatio();
  v.muted = note.isMuted();
  v.deleted = note.isDeleted();
  if (const Json* forensics = note.forensics()) {
    const auto analyzed = forensics->find("is_analyzed");
    v.forensicsAnalyzed = analyzed != forensics->end() && analyzed->is_boolean() && analyzed->get<bool>();
    if (v.forensicsAnalyzed) v.tuningProbability = numberOr(*forensics, "tuning_probability", 0.0);
  }
  return v;
}

// No value means that the note has no contour. An empty list means that it has one without usable
// numbers; both drift functions treat the two cases alike.
std::optional<std::vector<double>> contourCents(const NoteRecord& note) {
  const Json* contour = note.contour();
  if (!contour) return std::nullopt;
  std::vector<double> cents;
  if (!contour->is_array()) return cents;
  for (const Json& value : *contour)
    if (value.is_number()) cents.push_back(value.get<double>());
  return cents;
}

std::string inspectorHeading(const NoteRecord& note) {
  // The shift is added before rounding, so 59.6 with a shift of +2 names key 62. The cents shift
  // plays no part.
  return noteName(roundHalfAway(note.actualMidi() + note.semitoneShift()));
}

double noteDriftCents(const NoteRecord& note) {
  if (const auto contour = contourCents(note); contour && !contour->empty()) return mean(*contour);
  const double actual = note.actualMidi();
  // Without contour values the distance to the nearest key counts: 60.3 gives +30 cents and 59.8
  // gives -20.
  return (actual - std::round(actual)) * 100.0;
}

std::string driftText(double cents) {
  if (cents == 0.0) cents = 0.0;  // −0.0 reads "+0.0¢"
  return (cents >= 0 ? "+" : "") + oneDecimal(cents) + "¢";
}

std::uint32_t driftColor(double cents) {
  return bandColor(cents);
}

std::optional<double> averageAbsoluteDrift(const NoteRecord& note) {
  auto contour = contourCents(note);
  if (!contour || contour->empty()) return std::nullopt;
  // Signs are removed before averaging so that opposite deviations cannot cancel: -20 and +20
  // average to 20 here, but to 0 in noteDriftCents.
  for (double& value : *contour) value = std::abs(value);
  return mean(*contour);
}

std::string averageDriftText(double cents) {
  return "X-Ray avg drift: " + oneDecimal(cents) + "¢";
}

std::uint32_t averageDriftColor(double cents) {
  return cents > 15.0 ? kRedColor : kTealColor;
}

std::string missingContourText(bool xrayVisible) {
  return xrayVisible ? "X-Ray: processing..." : "X-Ray not enabled";
}

TuningVerdict tuningVerdict(const InspectorWorkingValues& values) {
  if (!values.forensicsAnalyzed) return TuningVerdict::none;
  // Both limits are exclusive, so 0.3 to 0.85 inclusive gives no verdict and hence an empty text.
  if (values.tuningProbability > 0.85) return TuningVerdict::mechanical;
  if (values.tuningProbability < 0.3) return TuningVerdict::natural;
  return TuningVerdict::none;
}

std::string tuningVerdictText(TuningVerdict verdict) {
  switch (verdict) {
    case TuningVerdict::mechanical:
      return "Mechanical Tuning Detected";
    case TuningVerdict::natural:
      return "Natural Human Wobble";
    case TuningVerdict::none:
      break;
  }
  return {};
}

std::uint32_t tuningVerdictColor(TuningVerdict verdict) {
  return verdict == TuningVerdict::mechanical ? kRedColor : kTealColor;
}

bool hasPitchEdits(const NoteRecord& note, const InspectorWorkingValues& values) {
  // Looks at the cents read from the note, not at newCents, so an unsaved change does not count as
  // an edit.
  return note.semitoneShift() != 0 || values.originalCents != 0;
}

std::string signedCentsText(int cents) {
  // The plus starts at 1, so zero reads "0¢"; negative numbers bring their own sign.
  return (cents >= 1 ? "+" : "") + std::to_string(cents) + "¢";
}

std::string centsComparisonText(const InspectorWorkingValues& values) {
  return "Original: " + signedCentsText(values.originalCents) +
         "  |  New: " + signedCentsText(values.newCents);
}

std::string percentText(double scale) {
  return std::to_string(roundHalfAway(scale * 100.0)) + "%";
}

std::string driftScaleText(double driftScale) {
  // Only an exact zero reads "Flattened"; 0.004 rounds to "0%".
  return driftScale == 0.0 ? "Flattened" : percentText(driftScale);
}

int snapToScaleCents(const NoteRecord& note) {
  // The opposite of the drift cancels it: +12.6 cents gives -13. An existing cents shift does not
  // enter the result.
  return -roundHalfAway(noteDriftCents(note));
}

// Overwrites all six settings, changed or not, and leaves the semitone shift as it is.
void applyInspectorSave(NoteRecord& note, const InspectorWorkingValues& values) {
  note.setCentsShift(values.newCents);
  note.setVibratoScale(values.vibratoScale);
  note.setDriftScale(values.driftScale);
  note.setTimeRatio(values.timeRatio);
  note.setMuted(values.muted);
  note.setDeleted(values.deleted);
}

// Vibrato, drift, timing and the muted and deleted flags survive. Working values read earlier are
// not updated.
void revertPitchEdits(NoteRecord& note) {
  note.setSemitoneShift(0);
  note.setCentsShift(0);
}

}  // namespace tessaly
