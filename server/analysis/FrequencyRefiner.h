#pragma once
// Sharpens a pitch track to a few cents: each voiced frame's frequency is
// re-read from how fast the phase of its lowest partials turns around the
// frame centre, which is exact for a steady tone whatever its timbre, where
// the difference function's trough is read only to a fraction of a sample.
//
// Pure computation on the caller's thread.

#include <span>

#include "server/analysis/PitchTracker.h"

namespace tessaly::server::analysis {

// `samples` at `sampleRate` Hz are what `track` was made from. A frame whose
// partials are too weak, or whose phase reading lands more than 40 cents
// from the tracker's pitch (another sound, a note change), keeps its pitch.
void refineFrequencies(PitchTrack& track, std::span<const float> samples, int sampleRate);

}  // namespace tessaly::server::analysis
