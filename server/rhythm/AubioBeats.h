#pragma once
// aubio's tempo tracker run over a whole mono signal: the beat times it
// reports. Any thread; each call has its own tracker.

#include <span>
#include <vector>

namespace tessaly::server::rhythm {

// aubio plans its FFTs through FFTW, whose planner is not thread-safe, while
// other analyses plan theirs on other threads: this turns on FFTW's own
// planner lock, which covers every plan in the process, aubio's included.
// Called by aubioBeats; a server calls it before it serves, so that no plan
// is being made while the lock is put in place.
void makeFftwPlannerThreadSafe();

// Beat times in seconds (the tracker's own latency taken off), in order.
// Empty when the tracker finds no beat (silence, a sustained tone).
std::vector<double> aubioBeats(std::span<const float> mono, int sampleRate);

}  // namespace tessaly::server::rhythm
