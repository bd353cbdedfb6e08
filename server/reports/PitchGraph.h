#pragma once
// The pitch graph of a stem's notes drawn with cairo (and pango for its
// labels): a semitone grid with note names, each note as a bar on the row of
// its edited pitch in the timeline's deviation colour, each X-Ray contour as
// a line through its note, and a time axis. The Tonegraph is this graph on
// an SVG page; the dossier's PDF carries a small one. Caller's thread.
//
// Units: seconds, fractional MIDI, cairo user units (pixels or points).

#include <cairo.h>

#include <optional>
#include <string>

#include <string>

#include "server/reports/PitchGraphLayout.h"

namespace tessaly::server::reports {

struct PitchGraphStyle {
  double labelSize = 10.0;  // points of the note names and times
  bool darkBackground = true;
};

void drawPitchGraph(cairo_t* cr, const PitchGraphLayout& layout, const NoteList& notes,
                    const PitchGraphStyle& style);

// A cairo write function that appends to the std::string `closure` points at.
cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length);

// Ends a drawing: destroys `cr`, finishes and destroys `surface` (which
// flushes the file to its stream) and answers cairo's first error, or
// nothing when both were fine.
std::optional<std::string> finishDrawing(cairo_t* cr, cairo_surface_t* surface);

}  // namespace tessaly::server::reports
