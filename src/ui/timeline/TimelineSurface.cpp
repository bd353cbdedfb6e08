/*
 * Keeps the layers in a cached picture and draws the playhead over it at each paint. Setters
 * compare new input with the old and invalidate only what differs; renderLayers then redraws the
 * region the cache reports as stale. Mouse input runs through pointer_: a press becomes a tap on
 * release, or a drag or pan once it has moved far enough. Lost focus or a lost grab resets it to
 * idle.
 */
#include "ui/timeline/TimelineSurface.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QWheelEvent>
#include <cmath>

#include "ui/timeline/PaintHelpers.h"

namespace tessaly {

namespace {
const QColor kBackground(0x12, 0x12, 0x12);
}

TimelineSurface::TimelineSurface(TimelineGestures& gestures, QWidget* parent)
    : QWidget(parent), gestures_(gestures) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Focus on click lets the surface receive Escape during a drag and notice when focus leaves.
  setFocusPolicy(Qt::ClickFocus);
  setMouseTracking(false);
}

void TimelineSurface::setCanvasSize(QSizeF size) {
  if (size == canvasSize_) return;
  canvasSize_ = size;
  invalidateLayers();
}

void TimelineSurface::setScroll(QPointF offset) {
  const QPointF snapped = ScrolledLaneImage::snapScroll(offset, devicePixelRatioF());
  // Compared after snapping, so a move smaller than a device pixel causes no repaint. The layers
  // are not invalidated here: renderLayers passes the new offset to the cache.
  if (snapped == scroll_) return;
  scroll_ = snapped;
  update();
}

void TimelineSurface::setNoteLane(PianoRollSnapshot snapshot) {
  AdvancedPianoRollPainter next(std::move(snapshot));
  // Compared before the old painter is replaced. No value means redraw everything, as for the
  // first snapshot; an empty rectangle means nothing visible changed; otherwise only that area is
  // redrawn.
  const std::optional<QRectF> area = noteLane_ ? next.repaintArea(*noteLane_) : std::optional<QRectF>();
  noteLane_.emplace(std::move(next));
  if (!area)
    invalidateLayers();
  else if (!area->isEmpty())
    invalidateLayers(*area);
}

void TimelineSurface::setTrim(TrimSnapshot snapshot) {
  GlobalTrimPainter next(snapshot);
  const bool repaint = !trim_ || next.shouldRepaint(*trim_);
  // Stored even when no repaint is needed, so the next comparison is against the latest snapshot.
  trim_.emplace(next);
  if (repaint) invalidateLayers();
}

void TimelineSurface::setOverlays(
    std::function<void(QPainter&, const QSizeF&, const QRectF&)> paintOverlays) {
  paintOverlays_ = std::move(paintOverlays);
  invalidateLayers();
}

void TimelineSurface::invalidateLayers() {
  layers_.invalidate();
  update();
}

void TimelineSurface::invalidateLayers(const QRectF& canvasArea) {
  layers_.invalidate(canvasArea);
  update();
}

void TimelineSurface::setPlayhead(double seconds, double zoomX) {
  // Whole pixels keep small time steps from repainting: at 100 px/s, 1.234 s and 1.239 s both give
  // 123.
  const double x = std::floor(seconds * zoomX);
  if (x == playheadX_) return;
  // Taken before playheadX_ changes, so the strip the line leaves is repainted too.
  const QRect before = playheadRect();
  playheadX_ = x;
  update(before);
  update(playheadRect());
}

QRect TimelineSurface::playheadRect() const {
  // The spare pixel on each side covers the fraction lost in the cast when the snapped scroll is
  // not a whole logical pixel. Playhead 123 at scroll 100 gives x 22 to 25 around a line at 23 and
  // 24.
  return QRect(static_cast<int>(playheadX_ - scroll_.x()) - 1, 0, kPlayheadWidth + 2, height());
}

void TimelineSurface::renderLayers() {
  const QRegion fresh = layers_.moveTo(size(), devicePixelRatioF(), scroll_);
  if (fresh.isEmpty()) return;
  QPainter p(&layers_.image());
  for (const QRect& area : fresh) paintLayers(p, area);
}

// Draws the layers over `viewArea` (view px) and nowhere else.
void TimelineSurface::paintLayers(QPainter& p, const QRect& viewArea) {
  // Saved and restored for each area, because the clip and the translation would otherwise carry
  // over to the next one.
  p.save();
  p.setClipRect(viewArea);
  p.fillRect(viewArea, kBackground);
  p.translate(-scroll_);
  const QRectF visible = QRectF(viewArea).translated(scroll_);
  if (noteLane_) noteLane_->paint(p, canvasSize_, visible, laneCaches_);
  if (paintOverlays_) paintOverlays_(p, canvasSize_, visible);
  if (trim_) trim_->paint(p, canvasSize_, visible);
  p.restore();
}

void TimelineSurface::renderFrame(QPainter& painter) {
  renderLayers();
  painter.drawImage(QPointF(0, 0), layers_.image());
  painter.fillRect(QRectF(playheadX_ - scroll_.x(), 0, kPlayheadWidth, height()), argb(kPlayheadColor));
}

void TimelineSurface::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  // The whole picture is drawn in renderFrame, but this clip limits the work to the strips that
  // were asked for.
  p.setClipRegion(event->region());
  renderFrame(p);
}

void TimelineSurface::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  invalidateLayers();
}

void TimelineSurface::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pointer_ = Pointer::pressed;
  pressPos_ = lastPos_ = event->position();
}

void TimelineSurface::mouseMoveEvent(QMouseEvent* event) {
  const QPointF pos = event->position();
  // Below the system's drag distance the press can still become a tap. The drag starts at the
  // press position, and the same event then reports the current one, so the first stretch is not
  // lost.
  if (pointer_ == Pointer::pressed &&
      (pos - pressPos_).manhattanLength() >= QApplication::startDragDistance()) {
    if (gestures_.dragHandlersPresent()) {
      pointer_ = Pointer::dragging;
      gestures_.dragStart(toCanvas(pressPos_));
    } else {
      pointer_ = Pointer::panning;
      gestures_.panStart();
    }
  }
  if (pointer_ == Pointer::dragging) gestures_.dragUpdate(toCanvas(pos));
  // Previous minus current position, as a scroll offset change: moving the pointer left from 200
  // to 190 scrolls by +10.
  if (pointer_ == Pointer::panning) gestures_.panBy(lastPos_ - pos);
  lastPos_ = pos;
}

void TimelineSurface::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const Pointer was = pointer_;
  // Cleared before the handler runs, so a focus loss caused by a tap or a drag end finds nothing
  // to abandon.
  pointer_ = Pointer::idle;
  if (was == Pointer::pressed) gestures_.tap(toCanvas(event->position()));
  if (was == Pointer::dragging) gestures_.dragEnd();
  if (was == Pointer::panning) gestures_.panEnd();
}

void TimelineSurface::wheelEvent(QWheelEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers();
  const bool ctrl = mods & Qt::ControlModifier;
  const bool shift = mods & Qt::ShiftModifier;
  const bool alt = mods & Qt::AltModifier;
  if (ctrl || alt) {
    // Alt turns a vertical wheel into a horizontal one on some systems.
    const QPoint angle = event->angleDelta();
    // A standard wheel notch is 120 units, so 240 gives 2 steps; fine wheels give fractions.
    const double steps = (angle.y() != 0 ? angle.y() : angle.x()) / 120.0;
    if (alt || (ctrl && shift))
      gestures_.wheelZoomPitch(steps);
    else
      gestures_.wheelZoomTime(steps, event->position().x());
    event->accept();
    return;
  }
  QPointF delta =
      event->pixelDelta().isNull() ? QPointF(event->angleDelta()) / 2.0 : QPointF(event->pixelDelta());
  if (event->modifiers() & Qt::ShiftModifier) delta = QPointF(delta.y(), delta.x());
  // Negated because turning the wheel up is positive but must lower the scroll offset.
  gestures_.wheel(-delta);
  event->accept();
}

void TimelineSurface::keyPressEvent(QKeyEvent* event) {
  // Only a running drag consumes Escape; otherwise the key goes on to the base class.
  if (event->key() == Qt::Key_Escape && pointer_ == Pointer::dragging) {
    abandonPointer();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool TimelineSurface::event(QEvent* event) {
  if (event->type() == QEvent::UngrabMouse) abandonPointer();
  return QWidget::event(event);
}

void TimelineSurface::focusOutEvent(QFocusEvent* event) {
  abandonPointer();
  QWidget::focusOutEvent(event);
}

// May run twice for one loss, from the grab and from the focus; the second call finds idle and
// does nothing. A press that had not yet moved is dropped without a tap.
void TimelineSurface::abandonPointer() {
  const Pointer was = pointer_;
  pointer_ = Pointer::idle;
  if (was == Pointer::dragging) gestures_.dragCancel();
  if (was == Pointer::panning) gestures_.panEnd();
}

}  // namespace tessaly
