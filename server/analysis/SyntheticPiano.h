#pragma once
// Piano-like test material: struck notes with a sharp attack, an exponential
// decay (faster for higher partials) and slightly stretched partials, as a
// stiff string has them. Used by the tests and the separation benchmark to
// measure the piano estimate against the truth. Pure, any thread.

#include <vector>

namespace tessaly::server::analysis {

struct StruckNote {
  double start = 0.0;  // seconds
  double midi = 60.0;
  double amplitude = 0.25;    // peak of the fundamental
  double decaySeconds = 0.8;  // 1/e time of the fundamental
};

// Mono samples at `sampleRate`, `totalSeconds` long; every note rings out
// on its own (no damper), overlapping the next.
std::vector<float> strikeNotes(const std::vector<StruckNote>& notes, double totalSeconds,
                               int sampleRate = 44100);

}  // namespace tessaly::server::analysis
