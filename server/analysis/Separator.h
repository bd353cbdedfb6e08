#pragma once
// Splits a full mix into stems with signal processing alone:
//  - harmonic/percussive split by median filtering the magnitude
//    spectrogram across time and across frequency ("drums" is the
//    percussive part);
//  - the lead melody's pitch, tracked on the harmonic part above the bass
//    range, selects the harmonic bins near its partials ("vocals");
//  - the bass's own pitch, tracked on the harmonic part below about 240 Hz,
//    selects its partials ("bass"): chord notes that are no partial of the
//    bass stay out of it, and while the bass rests only rumble is bass;
//  - of the harmonic part the lead and the bass leave, what starts sharply
//    and dies away within the piano's compass is "piano" (PianoMask.h);
//  - what remains is "other", and "instrumental" is the mix minus vocals;
//  - the drum part is split further into the pieces of the kit (DrumKit.h).
// The masks add up to one in every bin, so drums + bass + vocals + piano +
// other give back the mix, and the five kit pieces give back the drums. Pure, any
// thread; `progress` may throw to cancel.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "audio/decode/AudioDecoder.h"
#include "server/analysis/PitchTracker.h"

namespace tessaly::server::analysis {

// The stems this server can isolate, in the order it lists them: the one
// list that the analysis routes accept stems by and that clients are told.
const std::vector<std::string>& separableStems();
bool canSeparate(const std::string& stemKey);

// What to make for the stems a client asked for: each separable key once,
// in the order asked, "drums" followed by its kit pieces (the workstation
// hears the drums through them); every separable stem when none was asked for.
std::vector<std::string> stemsToSeparate(const std::vector<std::string>& requested);

// Share (0 to 1) of the mix's magnitude at `hz` that the lead's pitch is
// voted for on: the accompaniment's chords crowd the octaves below the lead,
// so they weigh less than the lead's upper partials.
double leadTrackingShare(double hz);

// The stems of `wanted` (keys outside separableStems() are ignored), at the
// mix's rate and channels. Without "vocals" among them the lead stays in
// "other", and without "piano" the piano does, so the stems still add up to
// the mix.
std::map<std::string, audio::DecodedAudio> separateMix(const audio::DecodedAudio& mix,
                                                       const std::set<std::string>& wanted,
                                                       const ProgressCallback& progress = {});

}  // namespace tessaly::server::analysis
