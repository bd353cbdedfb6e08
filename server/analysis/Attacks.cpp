#include "server/analysis/Attacks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tessaly::server::analysis {
namespace {

// A re-attack makes the sound louder: the RMS over the 40 ms after `time`
// against the 40 ms before.
double levelRise(const MonoSignal& signal, double time) {
  const auto at = static_cast<std::int64_t>(time * signal.sampleRate);
  const auto span = static_cast<std::int64_t>(0.04 * signal.sampleRate);
  const double before = rmsOf(signal.samples, at - span, at);
  const double after = rmsOf(signal.samples, at, at + span);
  return after / std::max(before, 1e-9);
}

// The level (RMS over 20 ms) around `time`.
double levelAt(const MonoSignal& signal, double time) {
  const auto at = static_cast<std::int64_t>(time * signal.sampleRate);
  const auto half = static_cast<std::int64_t>(0.01 * signal.sampleRate);
  return rmsOf(signal.samples, at - half, at + half);
}

// A note played again after a short rest on a sustained instrument: the old
// note's release and the new one's attack overlap, so the level over 40 ms
// hardly rises; but it falls into a valley around the attack and climbs out
// of it just after. How many times the valley the level is on both sides:
// the loudest before it, and the level 60 ms after the attack. A release
// (the level falling, which also makes the spectrum flare) has its valley
// after it and no climb, so it scores about 1.
double valleyDepth(const MonoSignal& signal, double time) {
  constexpr double kStep = 0.005;
  double valley = std::numeric_limits<double>::infinity(), before = 0.0;
  for (double t = time - 0.05; t <= time + 0.04; t += kStep) valley = std::min(valley, levelAt(signal, t));
  for (double t = time - 0.15; t <= time - 0.03; t += kStep) before = std::max(before, levelAt(signal, t));
  const double after = levelAt(signal, time + 0.06);
  return std::min(before, after) / std::max(valley, 1e-9);
}

// A slow attack's flux peaks well after the sound began to grow: where the
// level climbs out of a valley shortly before (or just after, while an
// earlier note's release still fades) an attack, the attack starts where
// the climb has gone a quarter of the way (in dB) from the valley's bottom
// to the level 60 ms after the attack. Without a valley 3 dB below that
// level, it stays put.
double climbStart(const MonoSignal& signal, double time) {
  constexpr double kStep = 0.005, kBefore = 0.12, kAfter = 0.04;
  constexpr double kValleyFloor = 0.0316;  // -30 dB
  const int steps = static_cast<int>(std::lround((kBefore + kAfter) / kStep));
  std::vector<double> levels(static_cast<std::size_t>(steps) + 1);
  for (int i = 0; i <= steps; ++i) levels[i] = levelAt(signal, time - kBefore + i * kStep);
  const auto bottom = std::min_element(levels.begin(), levels.end());
  const double after = levelAt(signal, time + 0.06);
  // A valley of digital silence (a separated stem between its notes) counts
  // as 30 dB under the note, or the climb would start at the first faint
  // sample the stem's overlapping frames spread ahead of the attack.
  const double lowest = std::max({*bottom, 1e-9, after * kValleyFloor});
  if (after < std::sqrt(2.0) * lowest) return time;
  const double threshold = std::pow(lowest, 0.75) * std::pow(after, 0.25);
  auto at = levels.end() - 1;
  while (at > bottom && *at > threshold) --at;
  return std::max(0.0, time - kBefore + static_cast<double>(at - levels.begin()) * kStep);
}

}  // namespace

std::vector<Attack> attacksOf(const std::vector<Onset>& onsets, const MonoSignal& signal,
                              const SegmenterOptions& o) {
  std::vector<Attack> attacks;
  for (const Onset& onset : onsets) {
    const double rise = levelRise(signal, onset.time);
    const double depth = o.valleyRatio > 0.0 ? valleyDepth(signal, onset.time) : 0.0;
    const bool climbs = o.valleyRatio > 0.0 && depth >= o.valleyRatio;
    if (o.dropReleases && rise < 1.0 && !climbs) continue;
    const bool splits = onset.strength >= o.splitStrength && (rise >= o.splitRise || climbs);
    attacks.push_back(
        {o.attackFromValley ? climbStart(signal, onset.time) : onset.time, onset.strength, splits});
  }
  std::sort(attacks.begin(), attacks.end(), [](const Attack& a, const Attack& b) { return a.time < b.time; });
  return attacks;
}

}  // namespace tessaly::server::analysis
