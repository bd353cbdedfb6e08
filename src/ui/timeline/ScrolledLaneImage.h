#pragma once
// The timeline surface's picture of the layers under the playhead, kept in
// device pixels for the part of the canvas the view shows. When the view
// scrolls, the pixels already drawn are moved and only the uncovered strips
// are handed back to be drawn; a change to part of the canvas marks only
// that part. Everything else (a zoom, a resize, a new note list) marks the
// whole picture.
//
// Owned by the surface; UI thread only. Scroll positions and marked areas
// are in canvas pixels (logical), the image in device pixels.

#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <QSize>

namespace tessaly {

class ScrolledLaneImage {
 public:
  // The scroll the picture is drawn for, snapped to whole device pixels so
  // that a moved picture lines up with what a fresh drawing would give.
  static QPointF snapScroll(QPointF scroll, qreal devicePixelRatio);

  // Brings the picture to a view of `viewSize` (logical px) at `scroll` (as
  // snapScroll() gives it): moves what can be kept and answers the part of
  // the view, in view coordinates (logical px), that must be drawn afresh.
  QRegion moveTo(QSize viewSize, qreal devicePixelRatio, QPointF scroll);

  // Marks the whole picture, or `canvasArea`, to be drawn again.
  void invalidate() { valid_ = false; }
  void invalidate(const QRectF& canvasArea);

  QImage& image() { return image_; }
  const QImage& image() const { return image_; }
  QPointF scroll() const { return scroll_; }

 private:
  void shiftPixels(QPoint deviceDelta);

  QImage image_;
  QPointF scroll_;
  bool valid_ = false;
  QRegion stale_;  // canvas px, beside the moves
};

}  // namespace tessaly
