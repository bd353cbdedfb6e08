#pragma once
// The active stem's notes as the timeline reads them: the display list and
// its time index, rebuilt only when the stored notes' generation changes,
// and the questions the canvas and the transport ask of them every frame
// (which note a pointer is on, which row sounds, how loud the synth is)
// answered from the index instead of by walking every note's JSON.
//
// One thread uses a view (the UI thread: the canvas owns one, and the
// transport reads it); the lists it hands out are immutable and may be
// passed to painters on any thread.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/records/NoteList.h"
#include "core/timeline/DisplayNotes.h"
#include "core/timeline/TimelineRules.h"

namespace tessaly {

class NoteView {
 public:
  // Brings the view up to `notes`. Answers true when it was rebuilt.
  bool update(const NoteList& notes);

  const SharedDisplayNotes& notes() const { return notes_; }  // null before the first update
  const SharedNoteIndex& index() const { return index_; }

  // The first note (in stored order) on the lane at `time` (start ≤ time <
  // drawn end) whose row is within `reach` rows of `pitch` (a fractional
  // row): at most `reach` below it, less than `reach` above. Deleted
  // notes, notes at MIDI 0 and "xray_line" entries are never found.
  std::optional<std::size_t> at(double time, double pitch, double reach) const;
  // at() for the canvas point (x, y): the note whose body, widened by half a
  // row plus 24 px above and below its row top, holds the point.
  std::optional<std::size_t> hitTest(const TimelineGeometry& geometry, double x, double y) const;
  // The median display row of the notes sounding at `time` (not deleted,
  // start ≤ time ≤ stored end), or nothing when no note sounds.
  std::optional<int> soundingRegister(double time) const;
  // The amplitude of the first note (in stored order) neither deleted nor
  // muted that sounds at `time` (start ≤ time ≤ drawn end), else 0.
  double synthLevel(double time) const;

 private:
  SharedDisplayNotes notes_;
  SharedNoteIndex index_;
  std::uint64_t generation_ = 0;
};

}  // namespace tessaly
