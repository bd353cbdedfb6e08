#pragma once
// Where the keyboard moves the playhead, and how the transport row reads.
// Plain computations on seconds; the window calls them.

#include <string>
#include <vector>

namespace tessaly {

// Seconds one arrow key moves the playhead, and with Shift when the song has
// no bar grid.
inline constexpr double kArrowStepSeconds = 1.0;
inline constexpr double kLongArrowStepSeconds = 5.0;

// The playhead after an arrow key: `direction` -1 (left) or +1 (right).
// `byBar` (Shift) goes to the previous or next bar line when `barLines`
// (seconds, ascending) has one beyond the playhead, else moves the long step.
// Always within [0, duration].
double arrowStepTarget(double playhead, double duration, const std::vector<double>& barLines, int direction,
                       bool byBar);

// "m:ss.t", e.g. "0:07.5" or "12:03.0"; negative and NaN read as 0.
std::string transportClock(double seconds);

// "position / length", e.g. "0:07.5 / 0:48.0".
std::string transportReadout(double position, double length);

}  // namespace tessaly
