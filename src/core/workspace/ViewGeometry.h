#pragma once
// Zoom and scroll geometry of the timeline as pure functions of the view's
// size and scroll offset (pixels), the zooms (pixels per second, pixels per
// semitone) and the pitch axis. The widgets apply the results.

#include "core/records/NoteList.h"

namespace tessaly {

// The playhead and the zoom anchor stand at this fraction of the view width.
inline constexpr double kPlayheadViewFraction = 0.35;

// clamp(target, 0, extent); an extent below 0 counts as 0.
double clampScroll(double target, double extent);

// Horizontal scroll that puts time `t` at 35 % of the view.
double playheadScrollTarget(double t, double zoomX, double viewWidth);

// Horizontal scroll after changing zoomX so the time under 35 % of the view
// stays put. Unclamped: apply max(target, 0) at once and clamp to the new
// extent after the next layout.
double zoomXScrollTarget(double scrollOffset, double viewWidth, double oldZoomX, double newZoomX);

// The pitch that stays in place when zoomY changes: the median ("display_midi",
// else "actual_midi", else 60; element count / 2 of the sorted values) of the
// notes that are not deleted and sound at the playhead; without such notes,
// the pitch at the centre of the view.
double zoomYFocusPitch(const NoteList& notes, double playheadTime, int maxMidi, double scrollOffset,
                       double viewHeight, double oldZoomY);

// Vertical scroll after changing zoomY that keeps `focusPitch` where it was
// drawn (a pitch p is centred at (maxMidi − p) × zoom + zoom / 2). Unclamped,
// as zoomXScrollTarget.
double zoomYScrollTarget(double focusPitch, int maxMidi, double scrollOffset, double oldZoomY,
                         double newZoomY);

// Zooms that show the whole song and the whole pitch axis: zoomX =
// clamp(width / duration, 10, 500) (duration 30 when not positive), zoomY =
// clamp(height / (maxMidi − minMidi + 1), 4, 60).
struct FitZoom {
  double zoomX;
  double zoomY;
};
FitZoom fitToScreen(double songDuration, double viewWidth, double viewHeight, int minMidi, int maxMidi);

}  // namespace tessaly
