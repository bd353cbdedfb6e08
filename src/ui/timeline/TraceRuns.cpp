#include "ui/timeline/TraceRuns.h"

#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <optional>

#include "raster/ThinLineRaster.h"
#include "ui/timeline/DirectRaster.h"
#include "ui/timeline/PaintHelpers.h"

namespace tessaly {

// The trace is walked from the first point inside the cull window (the points
// are ordered by time) and thinned to one point per pixel column; a lifted pen
// (a point outside the window, or a gap over 0.05 s) always starts a new run.
TraceRuns traceRuns(const ContourTrace& points, double zoomX, double zoomY, int maxMidi, double windowLeft,
                    double windowRight) {
  TraceRuns runs;  // pen-down runs of the thinned trace
  if (zoomX <= 0) return runs;
  auto first = std::partition_point(points.begin(), points.end(),
                                    [&](const ContourPoint& c) { return c.time * zoomX < windowLeft; });

  bool penDown = false;
  double previousTime = first == points.begin() ? 0.0 : std::prev(first)->time;
  long lastColumn = 0;
  std::optional<raster::Point> pending;  // the newest point of a column already drawn to
  const auto flushPending = [&] {
    if (pending) runs.back().push_back(*pending);
    pending.reset();
  };
  for (auto it = first; it != points.end(); ++it) {
    const double x = it->time * zoomX;
    if (x > windowRight) break;
    // The tolerance keeps points stored 0.05 s apart (1.05 − 1.0 in binary) joined.
    const bool gap = penDown && it->time - previousTime > kTraceBreakSeconds + 1e-9;
    previousTime = it->time;
    const raster::Point point(x, (maxMidi - it->pitch) * zoomY + zoomY / 2.0);
    const long column = static_cast<long>(std::floor(x));
    if (x < windowLeft || gap) {
      flushPending();
      penDown = false;
      if (x < windowLeft) continue;
    }
    if (!penDown) {
      runs.push_back({point});
      penDown = true;
      lastColumn = column;
    } else if (column == lastColumn) {
      pending = point;
    } else {
      pending.reset();
      runs.back().push_back(point);
      lastColumn = column;
    }
  }
  flushPending();
  return runs;
}

void strokeTraceRuns(QPainter& p, const TraceRuns& runs, const QColor& color,
                     raster::ThinLineRaster* raster) {
  if (raster) {
    for (const auto& run : runs) raster->addPolyline(run.data(), static_cast<int>(run.size()), 2.0);
    raster->fill(premultipliedOf(color));
    return;
  }
  QPainterPath path;
  for (const auto& run : runs) {
    path.moveTo(qtPoint(run.front()));
    for (std::size_t i = 1; i < run.size(); ++i) path.lineTo(qtPoint(run[i]));
  }
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setBrush(Qt::NoBrush);
  p.setPen(solidPen(color, 2, Qt::RoundCap));
  p.drawPath(path);
}

}  // namespace tessaly
