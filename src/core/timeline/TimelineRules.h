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

// How far above and below its row a note's body can be grabbed, beyond half
// a row (pixels).
constexpr double kHitBandPx = 24.0;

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

// The vertical scroll that centres `pitch`'s row in the view, clamped to
// [0, extent].
double registerScrollTarget(int pitch, int maxMidi, double zoomY, double viewHeight, double extent);

// One easing step of the vertical follow: nothing when within 1 px of the
// target, else 15 % of the way.
std::optional<double> easedScroll(double current, double target);

}  // namespace tessaly
