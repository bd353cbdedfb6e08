#pragma once
// Drum hits of a percussive signal: onsets by spectral flux, each labelled
// with the General MIDI drum row whose sound its spectrum resembles most.
// Pure, any thread.

#include <vector>

#include "server/analysis/Signal.h"

namespace tessaly::server::analysis {

inline constexpr int kKickRow = 36;
inline constexpr int kSnareRow = 38;
inline constexpr int kFloorTomRow = 43;
inline constexpr int kHiHatRow = 42;
inline constexpr int kMidTomRow = 45;
inline constexpr int kHighTomRow = 48;
inline constexpr int kCymbalRow = 49;

struct DrumHit {
  double time = 0.0;  // seconds
  int row = kSnareRow;
  double amplitude = 0.0;  // 0..1
};

std::vector<DrumHit> detectDrumHits(const MonoSignal& signal);

}  // namespace tessaly::server::analysis
