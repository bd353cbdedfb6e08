#pragma once
// Where a pitch graph puts times and pitches, and which notes it draws.
// Plain values, any thread.
//
// Units: seconds, fractional MIDI, the page's user units (pixels or points).

#include "core/records/NoteList.h"

namespace tessaly::server::reports {

// Where the graph lies: the plot area inside the labels, and what it shows.
struct PitchGraphLayout {
  double plotLeft = 0.0, plotTop = 0.0, plotWidth = 0.0, plotHeight = 0.0;
  double startTime = 0.0, endTime = 1.0;  // seconds across the plot
  int lowMidi = 48, highMidi = 72;        // rows shown, both included

  double xOf(double seconds) const {
    return plotLeft + (seconds - startTime) / (endTime - startTime) * plotWidth;
  }
  double rowHeight() const { return plotHeight / (highMidi - lowMidi + 1); }
  // The vertical centre of a (fractional) MIDI pitch.
  double yOf(double midi) const { return plotTop + (highMidi + 0.5 - midi) * rowHeight(); }
};

// The rows the notes need, with a margin of two semitones (at least two
// octaves shown, all within MIDI 0..127).
void fitRows(PitchGraphLayout& layout, const NoteList& notes);

// Notes the graph draws: not deleted, not X-Ray lines, with finite times and pitch.
bool isDrawnNote(const NoteRecord& note);

}  // namespace tessaly::server::reports
