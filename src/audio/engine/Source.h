#pragma once
// A loaded source: audio decoded into memory, or the description of a file
// that each voice streams on its own.
//
// Built and owned by the engine on the control (UI) thread. Once published,
// the audio thread reads `samples` and owns `audioFilters`; the control side
// keeps `controlFilters`, its own copy of the same settings, for queries.
// A freed source is kept alive until the audio thread has let go of it.

#include <cstdint>
#include <string>
#include <vector>

#include "audio/engine/EngineTypes.h"
#include "audio/filters/FilterChain.h"

namespace tessaly::audio {

struct Source {
  SourceId id;
  std::string name;

  bool streamed = false;
  std::string path;               // streamed sources
  std::vector<float> samples;     // in-memory sources: interleaved at the engine's rate
  int channels = 2;               // of `samples` (1 or 2); streams are always stereo
  std::int64_t lengthFrames = 0;  // at the engine's rate

  FilterSetup audioFilters;    // audio thread
  FilterSetup controlFilters;  // control thread
};

}  // namespace tessaly::audio
