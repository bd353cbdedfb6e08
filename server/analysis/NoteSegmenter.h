#pragma once
// Turns a pitch track into notes: voiced runs are cut where the pitch, once
// vibrato is averaged out, moves to a new steady level; each note takes the
// median pitch of its frames and a loudness from its RMS. Pure, any thread.

#include <vector>

#include "server/analysis/PitchTracker.h"
#include "server/analysis/Signal.h"

namespace tessaly::server::analysis {

struct DetectedNote {
  double startTime = 0.0;  // seconds
  double endTime = 0.0;    // seconds
  double midi = 0.0;       // median of the voiced frames, fractional
  double amplitude = 0.0;  // 0..1, see amplitudeFromRms
};

struct SegmenterOptions {
  int bridgeFrames = 4;            // unvoiced gaps this short do not end a note
  double smoothingSeconds = 0.15;  // averaging window that removes 5-7 Hz vibrato
  double steadySemitones = 0.5;    // smoothed pitch moving less than this over the probe is steady
  double probeSeconds = 0.045;     // half the distance over which steadiness is judged
  double sameNoteSemitones = 0.6;  // neighbouring steady parts closer than this are one note
  double minNoteSeconds = 0.06;
};

std::vector<DetectedNote> segmentNotes(const PitchTrack& track, const MonoSignal& signal,
                                       const SegmenterOptions& options = {});

}  // namespace tessaly::server::analysis
