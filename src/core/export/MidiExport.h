#pragma once
// The session's notes as a Standard MIDI File (type 1, 480 ticks per quarter):
// one track per stem after a conductor track with the tempo map. Each note
// sounds at its edited pitch (semitone and cents shifts applied) with a
// velocity from its amplitude; muted and deleted notes are left out. A note
// with an X-Ray contour bends along it, so the file carries the sung pitch,
// not only the nearest keys.
//
// Pure functions; units are stated per field. Used by the workstation's
// export and by the command-line tool.

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/Json.h"
#include "core/records/NoteList.h"

namespace tessaly {

struct MidiExportStem {
  std::string name;  // the track's name, e.g. "vocals"
  NoteList notes;
  bool isDrums = false;  // channel 10, no pitch bends
  int program = 0;       // General MIDI program (0..127) of its channels; drums keep the kit
};

// A General MIDI program that suits a stem key ("vocals" a voice, "bass" an
// electric bass…); 0 (piano) for keys it does not know.
int generalMidiProgramFor(const std::string& stemKey);

// The pitch a note sounds at, as the timeline draws it, in fractional MIDI,
// at `fraction` (0..1) of its length: round(actual_midi) + semitone_shift +
// (contour × vibrato_scale + cents_shift) / 100 along a non-empty contour
// (linear between its evenly spread values), else actual_midi +
// semitone_shift + cents_shift / 100.
double editedPitchAt(const NoteRecord& note, double fraction);

// The file's bytes. `tempoMap` holds the session's tempo segments (objects
// with "time" in seconds, "bpm", "time_sig" and "beat_unit"; compound
// meters count dotted quarters); without one the file runs at 120 BPM in
// 4/4. Bends use a range of ±2 semitones per channel unless a note on that
// channel needs more (announced with RPN 0 before the channel's first note),
// and are thinned to changes of at least 2 cents, at most one per 10 ms.
// Overlapping notes of a stem sound on channels of their own so that their
// bends do not disturb each other (15 melodic channels in all; past that,
// notes share the channel that fell silent first).
// One stem per key of `allStemsNotes` that has notes, in map order; the drum
// bus and its pieces play on the drum channel.
std::vector<MidiExportStem> midiStemsOf(const StemNotesMap& allStemsNotes);

std::vector<std::uint8_t> writeMidiFile(const std::vector<MidiExportStem>& stems,
                                        const std::vector<Json>& tempoMap);

}  // namespace tessaly
