#pragma once
// aubio's tempo tracker run over a whole mono signal: the beat times it
// reports. Any thread; each call has its own tracker.

#include <span>
#include <vector>

namespace tessaly::server::rhythm {

// Beat times in seconds (the tracker's own latency taken off), in order.
// Empty when the tracker finds no beat (silence, a sustained tone).
std::vector<double> aubioBeats(std::span<const float> mono, int sampleRate);

}  // namespace tessaly::server::rhythm
