#pragma once
// Everything the workstation reads about one stem: its notes (or drum hits
// for the drum stem and the pieces of the kit) as note records, and its loudness envelope. Pure, any
// thread; `progress` may throw to cancel.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "audio/decode/AudioDecoder.h"
#include "server/analysis/PitchTracker.h"

namespace tessaly::server::analysis {

struct StemAnalysis {
  nlohmann::ordered_json notes = nlohmann::ordered_json::array();  // note records
  std::vector<double> envelope;                                    // 10 RMS values per second
  double duration = 0.0;                                           // seconds
};

// "drums" (and "drums2"…) or a piece of the kit.
bool isDrumStem(const std::string& stemKey);

StemAnalysis analyseStem(const std::string& stemKey, const audio::DecodedAudio& audio,
                         const ProgressCallback& progress = {});

// "bass" (and "bass2"…): tracked in the bass's compass, with a window long
// enough for its lowest notes.
bool isBassStem(const std::string& stemKey);

// How a stem's pitch is tracked at kAnalysisRate.
PitchTrackerOptions pitchOptionsFor(const std::string& stemKey);

// The pitch track the notes and X-Ray are read from, for a stem at any rate.
PitchTrack trackStemPitch(const audio::DecodedAudio& audio, const std::string& stemKey,
                          const ProgressCallback& progress = {});

}  // namespace tessaly::server::analysis
