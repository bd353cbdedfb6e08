#pragma once
// Markers inside a WAV file: a "cue " chunk with one cue point per marker
// and a LIST chunk of type "adtl" holding one "labl" (label) per cue point,
// the form audio editors read as named markers. Used by the master export
// and meant for every WAV the program writes with markers. Pure functions,
// any thread; the input WAV is untrusted.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/util/Result.h"

namespace tessaly::audio {

struct WavCue {
  double seconds = 0.0;  // from the start of the file's audio
  std::string label;     // UTF-8, written NUL-terminated
};

// `wav` with its cue points replaced by `cues`: any "cue " chunk and any
// "LIST"/"adtl" chunk of the input are dropped, the new ones are appended
// after the last chunk, and the RIFF size is corrected. Cue positions are
// sample frames at the file's own rate ("fmt "), clamped to the audio's
// length; cue ids count from 1 in the order given. Fails when `wav` is not
// a well-formed RIFF/WAVE file with "fmt " and "data" chunks. No cues leaves
// the file without cue chunks.
Result<std::vector<std::uint8_t>> writeWavCues(std::span<const std::uint8_t> wav,
                                               const std::vector<WavCue>& cues);

}  // namespace tessaly::audio
