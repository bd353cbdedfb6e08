#pragma once
// Aligning two performances of the same part in time and saying how alike
// they are. Each take is reduced to frame features (pitch, loudness and an
// onset strength at the pitch tracker's hop); the offset is the peak of the
// features' cross-correlation within ±maxOffsetSeconds (FFT, coarse), placed
// between frames by a parabola through the peak, and, where the two
// waveforms themselves match (the same recording), to the sample by
// correlating the audio around it. Pure computation on the caller's thread.
//
// Sign: `offsetSeconds` is the shift that moves the target onto the source;
// a target whose events come d seconds after the source's has offset −d.

#include <functional>
#include <vector>

#include "server/analysis/PitchTracker.h"
#include "server/analysis/Signal.h"

namespace tessaly::server::dualtake {

// What the comparison reads of one take, at the pitch track's hop.
struct TakeFeatures {
  analysis::MonoSignal signal;       // mono at the analysis rate
  analysis::PitchTrack pitch;        // voiced frames carry fractional MIDI
  std::vector<float> levelDb;        // frame RMS in dBFS (floor −100)
  std::vector<float> onsetStrength;  // rise of the level, half-wave rectified
  double duration() const { return signal.duration(); }
};

// Called with the share done (0..1); may throw to cancel.
using Progress = std::function<void(double)>;

TakeFeatures describeTake(analysis::MonoSignal signal, const Progress& progress = {});

struct TimeSpan {
  double start = 0.0;  // seconds on the source's time base
  double end = 0.0;
};

struct AlignmentOptions {
  double maxOffsetSeconds = 30.0;
  double identicalCents = 15.0;      // pitch agreement inside an identical passage
  double identicalLevelDb = 6.0;     // level agreement inside it (after matching the gains)
  double minIdenticalSeconds = 1.0;  // shortest passage reported
  double bridgeSeconds = 0.05;       // disagreement this short does not end a passage
};

struct TakeAlignment {
  double offsetSeconds = 0.0;
  // 0..1: how alike the aligned performances are in pitch (where both sing)
  // and timing (where each sings, when each note starts).
  double confidence = 0.0;
  std::vector<TimeSpan> identicalRegions;
};

TakeAlignment alignTakes(const TakeFeatures& source, const TakeFeatures& target,
                         const AlignmentOptions& options = {});

// One point per `stepSeconds` of the voiced frames, shifted by
// `shiftSeconds` and kept only where the shifted time lies in [0, limitSeconds]
// (no limit when limitSeconds ≤ 0): the pitch line as an overlay draws it.
struct PitchPoint {
  double time = 0.0;
  double midi = 0.0;
};
std::vector<PitchPoint> thinPitchLine(const analysis::PitchTrack& track, double stepSeconds = 0.02,
                                      double shiftSeconds = 0.0, double limitSeconds = 0.0);

}  // namespace tessaly::server::dualtake
