#pragma once
// Whole-file decoding to 32-bit float at the engine's rate, for sources held
// in memory. Runs on the caller's thread (the UI or a worker), never on the
// audio thread.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "audio/decode/SoundFile.h"
#include "core/util/Result.h"

namespace tessaly::audio {

// Decoded audio: interleaved, one or two channels. Files with more channels
// keep their first two (front left and right in every common layout).
struct DecodedAudio {
  std::vector<float> samples;
  int channels = 0;
  int sampleRate = 0;
  std::int64_t frames() const { return channels ? static_cast<std::int64_t>(samples.size()) / channels : 0; }
};

// Decodes everything and resamples it to `targetRate` Hz. A file that cannot
// be opened, fails while decoding or ends clearly before its header says
// (a truncated download) is an error.
Result<DecodedAudio> decodeMemory(std::span<const std::uint8_t> bytes, int targetRate);
Result<DecodedAudio> decodeFile(const std::string& path, int targetRate,
                                PathInErrors paths = PathInErrors::Shown);
Result<DecodedAudio> decodeAll(SoundFile& file, int targetRate);

// Band-limited resampling (libsamplerate's sinc converter) of interleaved
// audio.
Result<DecodedAudio> resample(DecodedAudio audio, int targetRate);

}  // namespace tessaly::audio
