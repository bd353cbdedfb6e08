#pragma once
// A pitch trace as the timeline draws it: pen-down runs of points, walked
// in time order. A point outside the cull window, or a time gap over
// kTraceBreakSeconds, lifts the pen; each run is thinned to one point per
// pixel column. Canvas coordinates: x = time × zoomX, y = the row's middle.
// Pure; UI thread (it draws with QPainter).

#include <QPainter>
#include <vector>

#include "core/records/ContourPoint.h"
#include "raster/Geometry.h"

namespace tessaly {

namespace raster {
class ThinLineRaster;
}

// How far past the visible area a trace is still walked (px), so that runs
// enter and leave it as lines, not as loose ends.
inline constexpr double kTraceCullPx = 100.0;
inline constexpr double kTraceBreakSeconds = 0.05;

using TraceRuns = std::vector<std::vector<raster::Point>>;

// The runs of the points whose x lies in [windowLeft, windowRight].
TraceRuns traceRuns(const ContourTrace& points, double zoomX, double zoomY, int maxMidi, double windowLeft,
                    double windowRight);

// Strokes the runs as one 2 px round-capped path (overlaps blend once);
// straight into `raster` when there is one.
void strokeTraceRuns(QPainter& p, const TraceRuns& runs, const QColor& color,
                     raster::ThinLineRaster* raster = nullptr);

}  // namespace tessaly
