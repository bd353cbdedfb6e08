#pragma once
// The gesture surface of the timeline: draws the layer stack (note lane,
// overlay slots, trim shade, playhead) for the visible part of the canvas,
// and hands mouse input to the canvas's gesture handlers.
//
// The layers under the playhead are kept as one picture of the viewport
// (ScrolledLaneImage): a frame that only moves the playhead repaints two thin
// strips, a scroll moves the picture and draws the uncovered strip, and only
// a painter that asks for it (a zoom, new notes) has everything drawn again.
// The scroll is snapped to whole device pixels here, the one place the view's
// geometry is kept for drawing. UI thread only.

#include <QImage>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/timeline/AdvancedPianoRollPainter.h"
#include "ui/timeline/GlobalTrimPainter.h"
#include "ui/timeline/ScrolledLaneImage.h"

namespace tessaly {

class TimelineOverlayLayer;

// What the surface reports of the pointer, in canvas pixels.
class TimelineGestures {
 public:
  virtual ~TimelineGestures() = default;
  virtual bool dragHandlersPresent() const = 0;
  virtual void tap(QPointF canvasPos) = 0;
  virtual void dragStart(QPointF canvasPos) = 0;
  virtual void dragUpdate(QPointF canvasPos) = 0;
  virtual void dragEnd() = 0;
  virtual void dragCancel() = 0;
  // A drag without drag handlers scrolls the view; the deltas are in pixels.
  virtual void panStart() = 0;
  virtual void panBy(QPointF delta) = 0;
  virtual void panEnd() = 0;
  virtual void wheel(QPointF delta) = 0;
  // Ctrl+wheel zooms time around the pointer (`viewX`, pixels from the left
  // of the view); Alt+wheel or Ctrl+Shift+wheel zooms pitch. `steps` > 0 in.
  virtual void wheelZoomTime(double steps, double viewX) = 0;
  virtual void wheelZoomPitch(double steps) = 0;
};

class TimelineSurface : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::uint32_t kPlayheadColor = 0xCCFF5252;
  static constexpr int kPlayheadWidth = 2;

  TimelineSurface(TimelineGestures& gestures, QWidget* parent = nullptr);

  void setCanvasSize(QSizeF size);
  QSizeF canvasSize() const { return canvasSize_; }
  // Moves the view to `offset` (canvas px), snapped to whole device pixels.
  void setScroll(QPointF offset);
  QPointF scroll() const { return scroll_; }
  void setNoteLane(PianoRollSnapshot snapshot);
  void setTrim(TrimSnapshot snapshot);
  // The overlays drawn between the note lane and the trim shade, bottom first.
  void setOverlays(std::function<void(QPainter&, const QSizeF&, const QRectF&)> paintOverlays);
  // Has the layers drawn again: all of them, or only over `canvasArea`.
  void invalidateLayers();
  void invalidateLayers(const QRectF& canvasArea);
  void setPlayhead(double seconds, double zoomX);

  // Renders the whole stack for the current view into `target` (the
  // viewport's size): what a paint shows, for benchmarks and tests.
  void renderFrame(QPainter& painter);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // A drag whose mouse grab is lost (another window takes it, the surface
  // loses focus) ends like Escape: the drag is cancelled, a pan just ends.
  bool event(QEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  QRect playheadRect() const;
  void abandonPointer();
  void renderLayers();
  void paintLayers(QPainter& p, const QRect& viewArea);
  QPointF toCanvas(QPointF local) const { return local + scroll_; }

  TimelineGestures& gestures_;
  QSizeF canvasSize_;
  QPointF scroll_;
  std::optional<AdvancedPianoRollPainter> noteLane_;
  LaneCaches laneCaches_;  // what the note lane keeps between frames
  std::optional<GlobalTrimPainter> trim_;
  std::function<void(QPainter&, const QSizeF&, const QRectF&)> paintOverlays_;
  ScrolledLaneImage layers_;  // the viewport's layers under the playhead
  double playheadX_ = 0.0;    // canvas px

  enum class Pointer { idle, pressed, dragging, panning };
  Pointer pointer_ = Pointer::idle;
  QPointF pressPos_;  // local
  QPointF lastPos_;   // local
};

}  // namespace tessaly
