#pragma once
// The display list of the active stem's notes: one entry per stored note, at
// the same index, with every value the painters, the key strip, the hit test
// and the meters read already taken out of the note's JSON (defaults
// applied) and its display row computed. Rebuilt when the stored notes'
// generation changes (NoteView.h); edits go to the stored notes. Immutable
// once built: any thread may read a list.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/pitch/PitchLabels.h"
#include "core/records/NoteList.h"
#include "core/timeline/NoteTimeIndex.h"

namespace tessaly {

struct DisplayNote {
  double startTime = 0.0;  // seconds
  double drawnEnd = 0.0;   // start + (end − start) × time_ratio, seconds
  double endTime = 0.0;    // the stored end, seconds (time_ratio not applied)
  double actualMidi = 60.0;
  int semitoneShift = 0;
  int centsShift = 0;
  double amplitude = 0.8;  // 0..1
  NoteType type = NoteType::note;
  bool isDeleted = false;
  bool isMuted = false;
  int displayMidi = 60;         // the row the note is drawn on
  int deviationCents = 0;       // residual deviation from that row
  std::vector<double> contour;  // cents relative to the rounded actual pitch
  double vibratoScale = 1.0;

  double shiftedPitch() const { return actualMidi + semitoneShift + centsShift / 100.0; }
  bool edited() const { return semitoneShift != 0 || centsShift != 0; }
  // Notes the painters and the hit test never draw or hit.
  bool hidden() const { return isDeleted || roundHalfAway(actualMidi) == 0; }
  bool operator==(const DisplayNote&) const = default;
};

using DisplayNoteList = std::vector<DisplayNote>;
using SharedDisplayNotes = std::shared_ptr<const DisplayNoteList>;

DisplayNote toDisplayNote(const NoteRecord& note);
SharedDisplayNotes buildDisplayNotes(const NoteList& notes);
// The notes' time index: each from its start to the later of its stored and
// drawn ends (callers check which end their rule reads).
using SharedNoteIndex = std::shared_ptr<const NoteTimeIndex>;
SharedNoteIndex indexDisplayNotes(const DisplayNoteList& notes);

}  // namespace tessaly
