/*
 * Flattens stored notes into plain display values and builds the time index over them. The list
 * keeps one entry per stored note, deleted ones included, so a position found through the index
 * also addresses the stored note.
 */
#include "core/timeline/DisplayNotes.h"

#include <algorithm>

#include "core/pitch/PitchLabels.h"

namespace tessaly {

DisplayNote toDisplayNote(const NoteRecord& note) {
  DisplayNote d;
  d.startTime = note.startTime();
  d.drawnEnd = d.startTime + note.stretchedDuration();
  d.endTime = note.endTime();
  d.actualMidi = note.actualMidi();
  d.semitoneShift = note.semitoneShift();
  d.centsShift = note.centsShift();
  d.amplitude = note.amplitude();
  d.type = note.type();
  d.isDeleted = note.isDeleted();
  d.isMuted = note.isMuted();
  d.displayMidi = displayMidiFor(note);
  // Needs displayMidi set above, since the deviation is measured from that row.
  d.deviationCents = deviationCents(note, d.displayMidi);
  d.vibratoScale = note.vibratoScale();
  if (const Json* contour = note.contour(); contour && contour->is_array()) {
    d.contour.reserve(contour->size());
    // A non-numeric entry becomes 0 instead of being dropped, so later values keep their positions
    // in the contour.
    for (const Json& v : *contour) d.contour.push_back(v.is_number() ? v.get<double>() : 0.0);
  }
  return d;
}

SharedNoteIndex indexDisplayNotes(const DisplayNoteList& notes) {
  std::vector<NoteSpan> spans;
  spans.reserve(notes.size());
  // A note from 2 s with stored end 3 s and drawn end 4 s is indexed as 2 to 4. Including the
  // start in the maximum keeps the span's end from falling before its start.
  for (const DisplayNote& note : notes)
    spans.push_back({note.startTime, std::max({note.startTime, note.drawnEnd, note.endTime})});
  return std::make_shared<const NoteTimeIndex>(std::move(spans));
}

SharedDisplayNotes buildDisplayNotes(const NoteList& notes) {
  auto list = std::make_shared<DisplayNoteList>();
  list->reserve(notes.size());
  for (const NoteRecord& note : notes) list->push_back(toDisplayNote(note));
  return list;
}

}  // namespace tessaly
