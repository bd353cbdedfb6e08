#pragma once
// The pitch graph of a stem's notes drawn with cairo (and pango for its
// labels): a semitone grid with note names, each note as a bar on the row of
// its edited pitch in the timeline's deviation colour, each X-Ray contour as
// a line through its note, and a time axis. The Tonegraph is this graph on
// an SVG page; the dossier's PDF carries a small one. Caller's thread.
//
// Units: seconds, fractional MIDI, cairo user units (pixels or points).

#include <cairo.h>

#include <string>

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

struct PitchGraphStyle {
  double labelSize = 10.0;  // points of the note names and times
  bool darkBackground = true;
};

void drawPitchGraph(cairo_t* cr, const PitchGraphLayout& layout, const NoteList& notes,
                    const PitchGraphStyle& style);

// A cairo write function that appends to the std::string `closure` points at.
cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length);

}  // namespace tessaly::server::reports
