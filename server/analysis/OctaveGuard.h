#pragma once
// Octave check of a note's pitch from its spectrum. A period detector can
// lock onto twice the true period (an octave low) when the even partials
// are strong, or onto half of it (an octave high) when the fundamental is
// weak. The spectrum tells them apart: a tone at f has partials at every
// multiple of f, so a tracked f with nothing at its odd multiples is really
// 2f, and a tracked f with partials at f / 2 and 3f / 2 is really f / 2.
//
// Pure computation on the caller's thread.

#include <cstdint>
#include <span>

#include "server/analysis/PitchTracker.h"
#include "server/analysis/Signal.h"

namespace tessaly::server::analysis {

// The note's MIDI pitch, moved by an octave when the spectrum of
// samples[begin, end) (indices at `sampleRate`) says the tracked `midi` is
// an octave off; unchanged otherwise. The answer stays in [minMidi, maxMidi].
double octaveCheckedMidi(std::span<const float> samples, int sampleRate, std::int64_t begin, std::int64_t end,
                         double midi, double minMidi, double maxMidi);

// The same check on a whole track: each of its notes (as segmentNotes cuts
// them) found an octave off in `signal` has its voiced frames moved by that
// octave.
void correctTrackOctaves(PitchTrack& track, const MonoSignal& signal, double minMidi, double maxMidi);

}  // namespace tessaly::server::analysis
