#pragma once
// Generated drum, bass and chord parts with a known grid: the material the
// rhythm tests and the rhythm benchmark measure against. Pure functions, any
// thread; deterministic for a given seed.

#include <cstdint>
#include <vector>

namespace tessaly::server::rhythm {

struct RhythmScript {
  double bpm = 120.0;  // beats per minute (dotted quarters in 6/8)
  int timeSig = 4;     // 2, 3 or 4 (quarter beats) or 6 (6/8, two beats a bar)
  int bars = 16;
  int changeAtBar = -1;  // the bar from which `bpmAfter` holds; -1 = one tempo
  double bpmAfter = 120.0;
  double leadIn = 0.5;  // seconds of silence before the first bar
  bool withBass = true;
  bool withHelper = true;
  double timingJitter = 0.004;  // seconds, uniform ±
  std::uint32_t seed = 1;
  int sampleRate = 22050;
};

struct SyntheticRhythm {
  std::vector<float> drums, bass, helper;  // mono, script.sampleRate Hz
  std::vector<double> barTimes;            // seconds, where each bar starts
  std::vector<double> beatTimes;           // seconds
  int sampleRate = 22050;
  // Beats a bar as the tracker counts them: 2 for 6/8, else the numerator.
  static int beatsPerBar(int timeSig) { return timeSig == 6 ? 2 : timeSig; }
};

SyntheticRhythm synthesizeRhythm(const RhythmScript& script);

}  // namespace tessaly::server::rhythm
