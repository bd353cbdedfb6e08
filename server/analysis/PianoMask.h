#pragma once
// Tells the piano apart in the harmonic remainder of a mix (what is left
// once the lead, the bass and the drums are taken out) by how its partials
// behave: a piano partial starts sharply and then only dies away, while a
// pad, strings or a held voice swell in or hold steady. In every bin:
//  - the steady floor (the lowest level within about a second either side)
//    is taken away, so sustained sounds are left out;
//  - what rose sharply is followed up to its peak and then allowed to fall
//    no slower than a long piano decay; anything that outlasts that
//    envelope, or grows without a sharp start, is not the piano;
//  - bins outside the piano's compass (A0 up to C8, with its upper partials
//    fading out over the octave above) take nothing.
// This is an estimate from signal processing alone: a piano held with the
// pedal, or another struck or plucked instrument (guitar, harp, mallets),
// looks the same to it. Pure, any thread.

#include <vector>

namespace tessaly::server::analysis {

// `remainder`: the magnitude spectrogram of the harmonic remainder, one row
// of bins per frame; `binHz` the width of a bin, `hopSeconds` the frame
// step. Overwrites every value with the piano's share of that bin, 0..1.
void toPianoShares(std::vector<std::vector<float>>& remainder, double binHz, double hopSeconds);

// The piano's weight of a bin at `hz`: 1 from A0 to C8, falling to 0 an
// octave above C8, 0 below A0.
double pianoBandWeight(double hz);

}  // namespace tessaly::server::analysis
