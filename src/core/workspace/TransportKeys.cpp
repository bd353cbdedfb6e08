/*
 * Works out where an arrow key moves the playhead and writes positions as clock text. A step goes
 * a fixed time or to the neighbouring bar line, then is kept within the song.
 */
#include "core/workspace/TransportKeys.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tessaly {

namespace {
// A bar line this close to the playhead counts as the one it stands on.
constexpr double kOnBarSeconds = 1e-3;
}  // namespace

double arrowStepTarget(double playhead, double duration, const std::vector<double>& barLines, int direction,
                       bool byBar) {
  const double length = std::max(0.0, duration);
  // The long step stands in when no bar line lies in that direction.
  double target = playhead + direction * (byBar ? kLongArrowStepSeconds : kArrowStepSeconds);
  if (byBar) {
    if (direction > 0) {
      const auto next = std::find_if(barLines.begin(), barLines.end(),
                                     [&](double bar) { return bar > playhead + kOnBarSeconds; });
      if (next != barLines.end()) target = *next;
    } else {
      // With bars at 2, 4 and 6 and the playhead at 4.0005, bar 4 counts as the current one, so
      // stepping back lands on 2. The bars must be in ascending order.
      const auto previous = std::find_if(barLines.rbegin(), barLines.rend(),
                                         [&](double bar) { return bar < playhead - kOnBarSeconds; });
      if (previous != barLines.rend()) target = *previous;
    }
  }
  if (!std::isfinite(target)) return 0.0;
  return std::clamp(target, 0.0, length);
}

std::string transportClock(double seconds) {
  // Rounding once to whole tenths lets the carry reach the minutes: 59.96 s becomes 600 tenths and
  // reads 1:00.0.
  const long tenths = std::isfinite(seconds) ? std::max(0L, std::lround(seconds * 10)) : 0L;
  char text[48];
  std::snprintf(text, sizeof text, "%ld:%02ld.%ld", tenths / 600, (tenths / 10) % 60, tenths % 10);
  return text;
}

std::string transportReadout(double position, double length) {
  return transportClock(position) + " / " + transportClock(length);
}

}  // namespace tessaly
