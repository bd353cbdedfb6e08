#pragma once
// The beats of a song: aubio's tracker gives the tempo it follows; each
// level of that tempo (a third up to three times) is laid over our own
// onset curves as the chain of beats that meets the strongest onsets at
// the local period, and the beat is the slowest level whose beats hold the
// strong onsets, with nothing as strong between them. Pure function, any
// thread.

#include <vector>

#include "server/rhythm/OnsetCurves.h"

namespace tessaly::server::rhythm {

// Beat times in seconds; empty when no level holds a beat.
std::vector<double> trackBeats(const Curves& curves, const std::vector<double>& aubioBeats);

}  // namespace tessaly::server::rhythm
