#pragma once
// The timeline's take-comparison layer: the second take's pitch line while
// `showSecondaryTake` is on and a second take is loaded, and the two
// compared traces with their identical regions while `isDualContourActive`
// is on. The canvas caches its layers, so the layer asks it to repaint
// whenever what it draws has changed. UI thread only.

#include <QObject>
#include <memory>

#include "core/records/ContourPoint.h"
#include "core/records/SessionRecords.h"
#include "ui/timeline/TimelineOverlayLayer.h"

namespace tessaly {

class TessalyDAWState;
class TimelineCanvasWidget;

class DualTakeLayer : public TimelineOverlayLayer {
 public:
  bool isShown(const TessalyDAWStateBase& s) const override;
  void paint(QPainter& painter, const TessalyDAWStateBase& s, const QSizeF& canvas,
             const QRectF& visible) const override;
};

// Puts the layer into `timeline` and repaints it after every change of the
// workspace that alters what it shows.
void installDualTakeLayer(TimelineCanvasWidget& timeline, TessalyDAWState& workspace);

}  // namespace tessaly
