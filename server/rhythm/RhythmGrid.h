#pragma once
// The bar grid of a song: beats from aubio's tracker, placed on the onsets
// of our own onset bands at the beat level the accents support, then bars
// from the accent pattern (low-frequency and bass onsets weigh most), the
// meter from the accent period and the beat subdivision, and tempo segments
// where the beat period drifts. Pure functions, any thread.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/util/Result.h"

namespace tessaly::server::rhythm {

// Mono parts at one rate; `bass` and `helper` may be empty.
struct RhythmParts {
  std::span<const float> drums, bass, helper;
  int sampleRate = 22050;
};

struct RhythmHints {
  std::optional<int> timeSig;  // a meter the user knows: 2, 3, 4, 6, 9 or 12
};

struct TempoSegment {
  double time = 0.0;  // seconds; the bar line where the segment starts
  double bpm = 0.0;   // beats a minute (dotted quarters in compound meters)
  int timeSig = 4;    // the meter's numerator: 2, 3, 4, or 6, 9, 12 over 8
  int beatUnit = 4;   // 4, or 8 in compound meters
};

struct RhythmGrid {
  std::vector<double> beats;     // seconds
  std::vector<double> barLines;  // seconds, a subset of `beats`
  std::vector<TempoSegment> tempoMap;
};

// The meters a song can be given, as the numerator of its signature.
bool isKnownTimeSig(int timeSig);

// An error ("No steady beat was found…") when the parts hold no beat.
Result<RhythmGrid> analyzeRhythm(const RhythmParts& parts, const RhythmHints& hints = {});

}  // namespace tessaly::server::rhythm
