#pragma once
// The bass in a full mix: its pitch, tracked on the harmonic part of the mix
// weighted towards its lowest partials, and the spectral mask that keys the
// bass stem to that pitch, so a chord note that is no partial of the bass
// stays out of the stem.
//
// Pure computation on the caller's thread.

#include <vector>

#include "server/analysis/PitchTracker.h"
#include "server/analysis/Signal.h"
#include "server/analysis/Stft.h"

namespace tessaly::server::analysis {

// Bins at or below this (Hz) belong to the bass wherever its pitch is not
// known; the bass band fades out over the next kBassFadeHz.
inline constexpr double kBassTopHz = 200.0;
inline constexpr double kBassFadeHz = 100.0;

// Share of the bass band at bin frequency `hz`: 1 up to kBassTopHz, 0 from
// kBassTopHz + kBassFadeHz.
double bassShare(double hz);

// The bass's pitch in `mono` (the mix's mono sum at `rate` Hz, framed by
// `stft`), with `harmonic` the harmonic share of every STFT bin (frames ×
// bins). Frames where the bass band is quiet next to the bass's loud notes
// are unvoiced, each note is checked for octave slips against the bass's
// partials, and a note with next to nothing at its fundamental and octave
// (what a period detector hears below a chord) is unvoiced. The track's
// times are seconds from the start of `mono`.
PitchTrack trackBass(const std::vector<float>& mono, const std::vector<std::vector<float>>& harmonic,
                     Stft& stft, int rate);

// Weight (0..1) of every bin of `weights` (bin k at k × binHz) in the bass
// stem while the bass sounds at `f0` Hz; `f0` = 0 while it rests.
void bassMask(double f0, double binHz, std::vector<float>& weights);

}  // namespace tessaly::server::analysis
