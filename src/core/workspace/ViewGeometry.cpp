/*
 * Converts times and pitches to scroll pixels, keeping one point still on screen while the zoom
 * changes. For a vertical zoom, zoomYFocusPitch first picks the pitch, which then goes to
 * zoomYScrollTarget with the same old offset and zoom.
 */
#include "core/workspace/ViewGeometry.h"

#include <algorithm>
#include <vector>

namespace tessaly {

double clampScroll(double target, double extent) {
  return std::clamp(target, 0.0, std::max(extent, 0.0));
}

double playheadScrollTarget(double t, double zoomX, double viewWidth) {
  return t * zoomX - kPlayheadViewFraction * viewWidth;
}

double zoomXScrollTarget(double scrollOffset, double viewWidth, double oldZoomX, double newZoomX) {
  const double anchor = kPlayheadViewFraction * viewWidth;
  // Offset 300, width 1000 and zoom 100 to 200: the anchor is 350, the time under it 6.5 s, the
  // result 950.
  return (scrollOffset + anchor) / oldZoomX * newZoomX - anchor;
}

double zoomYFocusPitch(const NoteList& notes, double playheadTime, int maxMidi, double scrollOffset,
                       double viewHeight, double oldZoomY) {
  std::vector<double> sounding;
  for (const NoteRecord& note : notes) {
    if (note.isDeleted() || note.startTime() > playheadTime || playheadTime > note.endTime()) continue;
    const auto display = note.displayMidi();
    sounding.push_back(display ? *display : note.actualMidi());
  }
  if (sounding.empty()) return maxMidi - (scrollOffset + viewHeight / 2.0 - oldZoomY / 2.0) / oldZoomY;
  std::sort(sounding.begin(), sounding.end());
  // An even count takes the upper of the two middle values: 60 and 64 give 64.
  return sounding[sounding.size() / 2];
}

double zoomYScrollTarget(double focusPitch, int maxMidi, double scrollOffset, double oldZoomY,
                         double newZoomY) {
  const double rows = maxMidi - focusPitch;
  const double focusOnScreen = rows * oldZoomY + oldZoomY / 2.0 - scrollOffset;
  return rows * newZoomY + newZoomY / 2.0 - focusOnScreen;
}

FitZoom fitToScreen(double songDuration, double viewWidth, double viewHeight, int minMidi, int maxMidi) {
  const double duration = songDuration > 0.0 ? songDuration : 30.0;
  // The limits win over the fit: 1200 px for 240 s asks for 5 px per second and gets 10.
  return {std::clamp(viewWidth / duration, 10.0, 500.0),
          std::clamp(viewHeight / static_cast<double>(maxMidi - minMidi + 1), 4.0, 60.0)};
}

}  // namespace tessaly
