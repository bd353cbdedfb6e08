#pragma once
// A layer drawn over the note lane (between it and the trim shade): the
// take-comparison and AI-inspection overlays plug in here. Called on the UI
// thread while the canvas repaints; canvas coordinates as the note lane.

#include <QPainter>
#include <QRectF>
#include <QSizeF>

namespace tessaly {

struct TessalyDAWStateBase;

class TimelineOverlayLayer {
 public:
  virtual ~TimelineOverlayLayer() = default;
  // Whether the layer has anything to show for this session.
  virtual bool isShown(const TessalyDAWStateBase& workspace) const = 0;
  virtual void paint(QPainter& painter, const TessalyDAWStateBase& workspace, const QSizeF& canvas,
                     const QRectF& visible) const = 0;
  // Called at every rebuild of the canvas: whether what the layer shows
  // changed since the last call, so the cached layers must be drawn again.
  virtual bool takeRepaint(const TessalyDAWStateBase&) { return false; }
};

}  // namespace tessaly
