/*
 * Turns state changes, scroll steps and playhead moves into repaints, and left presses or drags
 * into jumps in the song. A paint takes a fresh snapshot of the state, so the widget keeps no
 * picture data of its own.
 */
#include "ui/timeline/MacroMinimapWidget.h"

#include <QMouseEvent>
#include <algorithm>

#include "ui/timeline/MinimapPainter.h"
#include "ui/timeline/ScrollPosition.h"
#include "ui/timeline/TimelineTransport.h"

namespace tessaly {

MacroMinimapWidget::MacroMinimapWidget(TessalyDAWState& state, ScrollPosition* scrollX,
                                       TimelineTransport* transport, QWidget* parent)
    : QWidget(parent), state_(state), scrollX_(scrollX) {
  setFixedHeight(kHeight);
  setAttribute(Qt::WA_OpaquePaintEvent);
  connect(&state_, &TessalyDAWState::changed, this, qOverload<>(&QWidget::update));
  if (scrollX_) {
    connect(scrollX_, &ScrollPosition::offsetChanged, this, qOverload<>(&QWidget::update));
    connect(scrollX_, &ScrollPosition::metricsChanged, this, qOverload<>(&QWidget::update));
  }
  if (transport) connect(transport, &TimelineTransport::playheadChanged, this, qOverload<>(&QWidget::update));
}

double MacroMinimapWidget::timeAt(double x) const {
  if (width() <= 0) return 0.0;
  // A drag can leave the strip, so x is held to its ends: with 600 px for 180 s, 150 gives 45 s
  // and 700 gives 180 s.
  return std::clamp(x, 0.0, static_cast<double>(width())) / width() * state_.base.songDuration;
}

void MacroMinimapWidget::paintEvent(QPaintEvent*) {
  const TessalyDAWStateBase& s = state_.base;
  double viewStart = 0.0;
  double viewLength = s.songDuration;
  if (scrollX_ && scrollX_->attached() && s.zoomX > 0) {
    // Scroll pixels divided by pixels per second: an offset of 400 at zoomX 50 is 8 s.
    viewStart = scrollX_->offset() / s.zoomX;
    viewLength = scrollX_->viewport() / s.zoomX;
  }
  QPainter p(this);
  MinimapPainter(minimapSnapshot(s, viewStart, viewLength)).paint(p, QSizeF(size()));
}

void MacroMinimapWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) state_.jumpToTimelinePosition(timeAt(event->position().x()));
}

void MacroMinimapWidget::mouseMoveEvent(QMouseEvent* event) {
  // A move event reports no single button, so the held ones are tested.
  if (event->buttons() & Qt::LeftButton) state_.jumpToTimelinePosition(timeAt(event->position().x()));
}

}  // namespace tessaly
