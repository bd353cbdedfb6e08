#pragma once
// The master mix of a session's stems, as the workstation's engine plays
// them: each stem through its strip's effects, at its effective volume and
// constant-power pan, summed on the output bus, which carries the "master"
// strip's effects and volume. Caller's thread; pure computation.

#include <map>
#include <string>

#include "audio/decode/AudioDecoder.h"
#include "core/records/ChannelState.h"

namespace tessaly::server::render {

// Every stem at `sampleRate`, one or two channels; stems of different
// lengths are mixed from their start, the mix is as long as the longest.
// A stem without a state in `mixer` plays with a default strip. The solo set
// is the states marked soloed. The "drums" bus stem is heard only through its
// members when any member stem ("kick", "snare", …) is mixed, else on its own.
// Returns stereo.
audio::DecodedAudio mixMaster(const std::map<std::string, audio::DecodedAudio>& stems,
                              const std::map<std::string, ChannelState>& mixer, int sampleRate);

// Keeps only the frames from `startSeconds` up to `endSeconds` (the end of
// the audio when the range runs past it). False, leaving `audio` as it was,
// when the range is empty or starts after the audio ends.
bool cutToRange(audio::DecodedAudio& audio, double startSeconds, double endSeconds);

}  // namespace tessaly::server::render
