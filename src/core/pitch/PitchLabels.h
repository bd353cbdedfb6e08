#pragma once
// Note names and pitch-deviation colours, shared by every painter and dialog.

#include <cstdint>
#include <string>

#include "core/records/NoteRecord.h"

namespace tessaly {

// "C", "C#", ... "B" by pitch class (non-negative remainder of midi / 12).
std::string pitchClassName(int midi);
// The pitch class name followed by the octave midi / 12 − 1: 60 is "C4".
std::string noteName(int midi);

// Rounds half away from zero, as every pitch rule here does.
int roundHalfAway(double x);

// The MIDI row a note is drawn on: round(actual_midi + semitone_shift +
// cents_shift / 100).
int displayMidiFor(const NoteRecord& note);

// The note's residual deviation in cents from the row it is drawn on:
// round((round(actual) + f + semitone_shift + cents_shift/100 − displayMidi)
// × 100), where f is xray_cents/100 when measured, else actual − round(actual).
int deviationCents(const NoteRecord& note, int displayMidi);

// How far a pitch lies from its target, by the magnitude of its deviation in
// cents: within 10 in tune, above 10 up to 25 slightly off, above 25 off.
// Every view that judges intonation (the note colours, the key strip, the
// inspector's drift, the scorecard's buckets) sorts by this one rule.
enum class DeviationBand { inTune, slightlyOff, offPitch };
DeviationBand deviationBand(double cents);

// Deviation colours (ARGB) of the piano roll: light blue, amber, red.
inline constexpr std::uint32_t kInTuneColor = 0xFF40C4FF;
inline constexpr std::uint32_t kSlightlyOffColor = 0xFFFFD740;
inline constexpr std::uint32_t kOffPitchColor = 0xFFFF5252;
std::uint32_t deviationColor(double cents);

}  // namespace tessaly
