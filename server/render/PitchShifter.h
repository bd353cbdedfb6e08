#pragma once
// Pitch shift and time stretch of one piece of audio through Rubber Band in
// its offline mode (the whole piece is studied first, so the result is
// aligned with the input: no start delay to trim). Caller's thread.

#include <cstdint>
#include <vector>

#include "server/render/NoteRender.h"

namespace tessaly::server::render {

struct ShiftRequest {
  double pitchScale = 1.0;  // frequency ratio, 2^(cents / 1200)
  double timeRatio = 1.0;   // output length / input length
  ProcessingMode mode = ProcessingMode::advanced;
};

// `interleaved` holds `channels` channels at `sampleRate` Hz. The result is
// interleaved too and exactly `outFrames` long (padded with silence or cut).
std::vector<float> shiftAndStretch(const std::vector<float>& interleaved, int channels, int sampleRate,
                                   const ShiftRequest& request, std::int64_t outFrames);

}  // namespace tessaly::server::render
