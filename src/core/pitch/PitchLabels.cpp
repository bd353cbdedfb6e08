/*
 * Derives note names, drawn rows, deviations in cents and colours from MIDI numbers and note
 * records. A caller gets a row from displayMidiFor and hands it to deviationCents, which measures
 * what remains. deviationColor goes through deviationBand, so the limits stand in one place.
 */
#include "core/pitch/PitchLabels.h"

#include <array>
#include <cmath>

namespace tessaly {

std::string pitchClassName(int midi) {
  static constexpr std::array<const char*, 12> kNames = {"C",  "C#", "D",  "D#", "E",  "F",
                                                         "F#", "G",  "G#", "A",  "A#", "B"};
  // In C++ -1 % 12 is -1, so 12 is added before the second remainder: -1 gives 11, "B".
  return kNames[static_cast<std::size_t>(((midi % 12) + 12) % 12)];
}

std::string noteName(int midi) {
  return pitchClassName(midi) + std::to_string(midi / 12 - 1);
}

int roundHalfAway(double x) {
  return static_cast<int>(std::round(x));
}

int displayMidiFor(const NoteRecord& note) {
  return roundHalfAway(note.actualMidi() + note.semitoneShift() + note.centsShift() / 100.0);
}

int deviationCents(const NoteRecord& note, int displayMidi) {
  const double actual = note.actualMidi();
  const double rounded = std::round(actual);
  const auto xray = note.xrayCents();
  const double fraction = xray ? *xray / 100.0 : actual - rounded;
  // For an actual pitch of 60.4 on row 60 without shifts, the result is 40; a measured 30 cents
  // replaces the 0.4 and gives 30.
  return roundHalfAway((rounded + fraction + note.semitoneShift() + note.centsShift() / 100.0 - displayMidi) *
                       100.0);
}

DeviationBand deviationBand(double cents) {
  const double magnitude = std::abs(cents);
  if (magnitude > 25.0) return DeviationBand::offPitch;
  if (magnitude > 10.0) return DeviationBand::slightlyOff;
  return DeviationBand::inTune;
}

std::uint32_t deviationColor(double cents) {
  switch (deviationBand(cents)) {
    case DeviationBand::offPitch:
      return kOffPitchColor;
    case DeviationBand::slightlyOff:
      return kSlightlyOffColor;
    case DeviationBand::inTune:
      break;
  }
  return kInTuneColor;
}

}  // namespace tessaly
