#pragma once
// The overview strip's picture of the whole song: stem loudness silhouettes
// (vocals drawn last), the active stem's cut regions, the visible window, the
// playhead and numbered markers. Pure: a snapshot and a QPainter; x on the
// strip = time / songDuration × strip width.

#include <QColor>
#include <QPainter>
#include <QSizeF>
#include <string>
#include <vector>

#include "core/workspace/TessalyDAWStateBase.h"

namespace tessaly {

struct MinimapSnapshot {
  struct Silhouette {
    std::string key;
    std::vector<double> envelope;  // loudness, 10 values per second
    bool operator==(const Silhouette&) const = default;
  };
  double songDuration = 30.0;           // seconds
  double playheadTime = 0.0;            // seconds
  std::vector<Silhouette> silhouettes;  // drawing order, muted and empty ones left out
  std::vector<TimeRange> cutRegions;    // the active stem's
  std::vector<TimelineMarker> markers;
  double viewStart = 0.0;   // seconds
  double viewLength = 0.0;  // seconds
};

// The strip's picture of the workspace now, with the view window in seconds.
MinimapSnapshot minimapSnapshot(const TessalyDAWStateBase& workspace, double viewStart, double viewLength);

class MinimapPainter {
 public:
  explicit MinimapPainter(MinimapSnapshot snapshot) : s_(std::move(snapshot)) {}
  void paint(QPainter& painter, const QSizeF& size) const;
  // The strip follows the playhead and the scroll on every frame.
  bool shouldRepaint(const MinimapPainter&) const { return true; }

 private:
  bool paintKeptSilhouettes(QPainter& p, double w, double h) const;
  void paintSilhouettes(QPainter& p, double w, double h) const;
  void paintMarkers(QPainter& p, double w, double h) const;

  MinimapSnapshot s_;
};

// The strip colour of a stem key (drum pieces share the drums' colour).
QColor _getStemColor(const std::string& key);

}  // namespace tessaly
