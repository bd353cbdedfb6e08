#pragma once
// Generated takes with a known relation, for the comparison's tests and its
// benchmark: a sung melody, the same melody sung again (a double-track:
// new vibrato, a slow pitch drift, its own timing) and an unrelated melody.
// Pure, any thread.

#include <cstdint>
#include <vector>

#include "server/analysis/SyntheticVoice.h"

namespace tessaly::server::dualtake {

// `noteCount` notes of a singable line in C major from `startSeconds`, with
// phrases separated by breaths; the same seed gives the same melody.
std::vector<analysis::SungNote> generatedMelody(std::uint32_t seed, int noteCount, double startSeconds = 0.5);

// The melody sung again: every note's start and end moved by up to
// ±`jitterSeconds`, vibrato of a new rate and depth, and a pitch that drifts
// by up to `driftCents` over the take (plus ±5 cents per note).
std::vector<analysis::SungNote> doubleTrackOf(const std::vector<analysis::SungNote>& melody,
                                              std::uint32_t seed, double jitterSeconds = 0.025,
                                              double driftCents = 15.0);

// The end of the last note.
double melodyEnd(const std::vector<analysis::SungNote>& melody);

// `samples` later by `delayFrames` (earlier when negative), silence padded,
// `length` frames long.
std::vector<float> delayedBy(const std::vector<float>& samples, std::int64_t delayFrames, std::size_t length);

}  // namespace tessaly::server::dualtake
