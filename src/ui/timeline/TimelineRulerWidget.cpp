/*
 * Paints in canvas coordinates shifted by the left inset and the scroll offset, and maps mouse
 * positions back the same way. A workspace change refreshes the grid's inputs, while a scroll only
 * repaints. A press on a pin is held in pressedMarker_ and decided later: by the timer, by a move
 * or by the release. A press elsewhere moves the playhead at once.
 */
#include "ui/timeline/TimelineRulerWidget.h"

#include <QMouseEvent>
#include <QPainterPath>
#include <QToolTip>
#include <algorithm>

#include "ui/timeline/PaintHelpers.h"
#include "ui/timeline/ScrollPosition.h"

namespace tessaly {

namespace {
constexpr std::uint32_t kLoopBand = 0x26448AFF;
constexpr std::uint32_t kPin = 0xFFFFD740;
constexpr double kPinTop = 4.0;
constexpr double kPinLeftOfTime = 8.0;
}  // namespace

TimelineRulerWidget::TimelineRulerWidget(TessalyDAWState& state, ScrollPosition& scrollX, int leftInset,
                                         QWidget* parent)
    : QWidget(parent), state_(state), scrollX_(scrollX), leftInset_(leftInset) {
  setFixedHeight(kHeight);
  // paintEvent fills the whole rect first, which this attribute requires: Qt no longer erases the
  // background.
  setAttribute(Qt::WA_OpaquePaintEvent);
  longPress_.setSingleShot(true);
  longPress_.setInterval(kLongPressMs);
  connect(&longPress_, &QTimer::timeout, this, [this] {
    if (!pressedMarker_) return;
    // Set so that the moves and the release that still follow this press do nothing; the next
    // press clears it.
    longPressed_ = true;
    state_.deleteMarker(pressedMarker_->id);
    pressedMarker_.reset();
  });
  connect(&state_, &TessalyDAWState::changed, this, [this] {
    refreshGrid();
    update();
  });
  connect(&scrollX_, &ScrollPosition::offsetChanged, this, qOverload<>(&QWidget::update));
  connect(&scrollX_, &ScrollPosition::metricsChanged, this, qOverload<>(&QWidget::update));
  refreshGrid();
}

void TimelineRulerWidget::refreshGrid() {
  const TessalyDAWStateBase& s = state_.base;
  // The lists stay one object while unchanged, so the grid repaints only when they change.
  if (!barLines_ || *barLines_ != s.barLines)
    barLines_ = std::make_shared<const std::vector<double>>(s.barLines);
  if (!tempoMap_ || *tempoMap_ != s.tempoMap)
    tempoMap_ = std::make_shared<const std::vector<Json>>(s.tempoMap);
  // The snapshot shares the two lists by pointer, so passing them on every workspace change costs
  // no copy.
  grid_.emplace(RulerGridSnapshot{s.zoomX, s.songDuration, barLines_, tempoMap_});
}

// Undoes the translation in paintEvent: with an inset of 60 and a scroll offset of 200, local x
// 100 is canvas x 240.
double TimelineRulerWidget::canvasX(QPointF local) const {
  return local.x() - leftInset_ + scrollX_.offset();
}

void TimelineRulerWidget::paintEvent(QPaintEvent*) {
  const TessalyDAWStateBase& s = state_.base;
  QPainter p(this);
  p.fillRect(rect(), QColor(0x1A, 0x1A, 0x1E));
  // Set before the translation, so it is in widget pixels and keeps scrolled content out of the
  // left inset.
  p.setClipRect(QRect(leftInset_, 0, width() - leftInset_, height()));
  p.translate(leftInset_ - scrollX_.offset(), 0);
  // The extent is the furthest scroll offset, so one viewport more gives the full canvas width.
  const double canvasWidth = scrollX_.extent() + scrollX_.viewport();
  const QRectF visible(scrollX_.offset(), 0, width() - leftInset_, kHeight);
  if (s.loopEnabled)
    p.fillRect(QRectF(s.loopStart * s.zoomX, 0, (s.loopEnd - s.loopStart) * s.zoomX, kHeight),
               argb(kLoopBand));
  if (grid_) grid_->paint(p, QSizeF(canvasWidth, kHeight), visible);
  for (const TimelineMarker& marker : s.markers) paintPin(p, marker.time * s.zoomX - kPinLeftOfTime);
}

// A location pin: a round head over a point, 18 px high.
void TimelineRulerWidget::paintPin(QPainter& p, double x) const {
  // With x = 0 the head is centred at (9, 10.75) with radius 5.4, and the tip lies at y 21.1.
  const double size = kPinSize;
  const QPointF centre(x + size / 2.0, kPinTop + size * 0.375);
  const double r = size * 0.3;
  QPainterPath pin;
  pin.moveTo(x + size / 2.0, kPinTop + size * 0.95);
  pin.lineTo(centre.x() - r * 0.95, centre.y() + r * 0.35);
  // Qt counts angles counterclockwise, so this starts at the lower left, runs clockwise over the
  // top and ends at the lower right (-20 degrees). The closing line returns to the tip.
  pin.arcTo(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), 200, -220);
  pin.closeSubpath();
  QPainterPath hole;
  hole.addEllipse(centre, r * 0.4, r * 0.4);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(pin.subtracted(hole), argb(kPin));
  p.restore();
}

std::optional<TimelineMarker> TimelineRulerWidget::markerAt(QPointF local) const {
  const double x = canvasX(local);
  for (const TimelineMarker& marker : state_.base.markers) {
    // Must use the same offset as the pins in paintEvent. At 10 s and 50 px/s the pin covers x
    // from 492 up to but not including 510. Where pins overlap, the first in the list wins.
    const double left = marker.time * state_.base.zoomX - kPinLeftOfTime;
    if (x >= left && x < left + kPinSize && local.y() >= kPinTop && local.y() < kPinTop + kPinSize)
      return marker;
  }
  return std::nullopt;
}

void TimelineRulerWidget::jumpToX(QPointF local) {
  const TessalyDAWStateBase& s = state_.base;
  if (s.zoomX <= 0) return;
  // The inner max keeps the upper bound at or above 0, since std::clamp is undefined when its
  // bounds are reversed.
  state_.jumpToTimelinePosition(std::clamp(canvasX(local) / s.zoomX, 0.0, std::max(s.songDuration, 0.0)));
}

void TimelineRulerWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  longPressed_ = false;
  pressedMarker_ = markerAt(event->position());
  if (pressedMarker_)
    longPress_.start();
  else
    jumpToX(event->position());
}

void TimelineRulerWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  // A move turns a press on a pin into a playhead drag: the timer stops, so the marker is neither
  // deleted nor tapped.
  if (pressedMarker_) {
    longPress_.stop();
    pressedMarker_.reset();
  }
  if (!longPressed_) jumpToX(event->position());
}

void TimelineRulerWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  longPress_.stop();
  if (!pressedMarker_ || longPressed_) return;
  // Copied out so that the gesture is already over when the jump changes the workspace.
  const TimelineMarker marker = *pressedMarker_;
  pressedMarker_.reset();
  QToolTip::showText(event->globalPosition().toPoint(), QString::fromStdString(marker.label), this);
  state_.jumpToTimelinePosition(marker.time);
}

}  // namespace tessaly
