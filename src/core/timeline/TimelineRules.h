#pragma once
// The timeline's rules that are computations: meter levels, the scrub
// position, the note hit test, cut regions and the register the view follows.
// Pure functions; the timeline canvas and its transport loop apply them.
//
// Units: times in seconds, x and y in canvas pixels (x = t × zoomX; a pitch p
// has its row top at (maxMidi − p) × zoomY), zoomX in pixels per second,
// zoomY in pixels per semitone.

#include <optional>
#include <string>
#include <vector>

#include "core/records/NoteList.h"
#include "core/workspace/TessalyDAWStateBase.h"

namespace tessaly {

// A meter level 0..1 from an RMS envelope of 10 values per second: 0 outside
// the envelope or at or below −48 dBFS, rising linearly in dB up to 0 dBFS.
double calculateAudioLevel(const std::vector<double>& envelope, double time);

// The level of tracks heard together, on the same 0..1 scale as their own
// meters (the floor at 0, full scale at 1): their powers add up. Levels at
// the floor add nothing.
double combinedMeterLevel(const std::vector<double>& levels);

// The amplitude of the first note (list order) that is neither deleted nor
// muted and sounds at `time` (its stretched length), else 0.
double calculateSynthLevel(const NoteList& notes, double time);

// The time the playhead takes while the view is dragged: the playhead sits
// at the view's quarter, slides to the left edge near the start and to the
// right edge near the end, so the whole song can be reached.
// scroll and extent in pixels, viewWidth in pixels.
double scrubTime(double scroll, double extent, double viewWidth, double zoomX, double songDuration);

// The geometry a hit test and the painters share.
struct TimelineGeometry {
  double zoomX = 50.0;
  double zoomY = 8.0;
  int maxMidi = 84;
  double rowTop(double pitch) const { return (maxMidi - pitch) * zoomY; }
};

// The index of the first note whose body (widened by half a row plus 24 px
// above and below its row top) holds the canvas point (x, y). Deleted notes,
// notes at MIDI 0 and "xray_line" entries are never hit.
std::optional<std::size_t> hitTestNote(const NoteList& notes, const TimelineGeometry& geometry, double x,
                                       double y);

// The shifted pitch of a note: actual + semitone shift + cents shift / 100.
double shiftedPitch(const NoteRecord& note);

// A frequency in Hz for a fractional MIDI pitch (A4 = 69 = 440 Hz).
double midiToFrequency(double pitch);

// True when `time` lies in one of `regions` (ends included).
bool insideCut(const std::vector<TimeRange>& regions, double time);

// The volume a stem's voice gets while playing: 0 inside one of its own cut
// regions, 0 for a drum piece inside a cut of the "drums" stem, 0 for the
// "drums" bus voice (heard through its pieces), else `effectiveVolume`.
double cutAwareVoiceVolume(const std::string& stemKey, const OrderedMap<std::vector<TimeRange>>& cutRegions,
                           double time, double effectiveVolume);

// Removes every region of `regions` that holds `time`. Answers how many went.
std::size_t removeCutsAt(std::vector<TimeRange>& regions, double time);

// A cut from a selection between two canvas x positions, when it is longer
// than 0.05 s; shorter selections are slips of the hand.
std::optional<TimeRange> cutFromSelection(double x1, double x2, double zoomX);

// The median row of the notes sounding at `time` (not deleted, start ≤ time
// ≤ end with missing times read as 0; "display_midi", else "actual_midi",
// else 60, rounded), or nothing when no note sounds.
std::optional<int> soundingRegister(const NoteList& notes, double time);

// The vertical scroll that centres `pitch`'s row in the view, clamped to
// [0, extent].
double registerScrollTarget(int pitch, int maxMidi, double zoomY, double viewHeight, double extent);

// One easing step of the vertical follow: nothing when within 1 px of the
// target, else 15 % of the way.
std::optional<double> easedScroll(double current, double target);

}  // namespace tessaly
