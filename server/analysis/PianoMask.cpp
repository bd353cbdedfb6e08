#include "server/analysis/PianoMask.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <deque>

namespace tessaly::server::analysis {
namespace {

constexpr double kLowestHz = 27.5;     // A0
constexpr double kHighestHz = 4186.0;  // C8
constexpr double kFloorSeconds = 1.0;  // the steady floor looks this far either side
constexpr double kDecaySeconds = 2.0;  // the slowest decay still taken for a piano's (1/e)
constexpr double kAttackSeconds = 0.06;
constexpr float kSharpRise = 2.0f;  // at least 6 dB up within the attack time

// The lowest value within `half` frames either side of every frame
// (a monotonic queue: linear in the frame count).
std::vector<float> runningMinimum(const std::vector<float>& values, std::size_t half) {
  std::vector<float> out(values.size());
  std::deque<std::size_t> queue;  // indices whose values increase from front to back
  std::size_t next = 0;
  for (std::size_t t = 0; t < values.size(); ++t) {
    for (; next < values.size() && next <= t + half; ++next) {
      while (!queue.empty() && values[queue.back()] >= values[next]) queue.pop_back();
      queue.push_back(next);
    }
    while (queue.front() + half < t) queue.pop_front();
    out[t] = values[queue.front()];
  }
  return out;
}

}  // namespace

double pianoBandWeight(double hz) {
  if (hz < kLowestHz) return 0.0;
  if (hz <= kHighestHz) return 1.0;
  return std::clamp(2.0 - hz / kHighestHz, 0.0, 1.0);
}

void toPianoShares(std::vector<std::vector<float>>& remainder, double binHz, double hopSeconds) {
  const std::size_t frames = remainder.size();
  if (frames == 0) return;
  const std::size_t bins = remainder[0].size();
  const auto floorHalf = static_cast<std::size_t>(std::lround(kFloorSeconds / hopSeconds));
  const auto attackFrames =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(kAttackSeconds / hopSeconds)));
  const auto decay = static_cast<float>(std::exp(-hopSeconds / kDecaySeconds));
  std::vector<float> level(frames);
  for (std::size_t k = 0; k < bins; ++k) {
    const auto band = static_cast<float>(pianoBandWeight(static_cast<double>(k) * binHz));
    if (band == 0.0f) {
      for (auto& row : remainder) row[k] = 0.0f;
      continue;
    }
    for (std::size_t t = 0; t < frames; ++t) level[t] = remainder[t][k];
    const std::vector<float> floor = runningMinimum(level, floorHalf);
    float envelope = 0.0f;
    std::size_t sinceRise = attackFrames + 1;  // frames since the last sharp rise
    for (std::size_t t = 0; t < frames; ++t) {
      const float before = t >= attackFrames ? level[t - attackFrames] : 0.0f;
      if (level[t] > kSharpRise * before && level[t] > 1e-6f) sinceRise = 0;
      envelope *= decay;
      // During an attack the envelope follows the level up to its peak.
      if (sinceRise <= attackFrames) envelope = std::max(envelope, level[t]);
      ++sinceRise;
      const float piano = std::min(level[t] - floor[t], envelope);
      remainder[t][k] = level[t] > 1e-12f ? band * std::clamp(piano / level[t], 0.0f, 1.0f) : 0.0f;
    }
  }
}

}  // namespace tessaly::server::analysis
