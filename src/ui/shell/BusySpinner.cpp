/*
 * Draws a three-quarter arc that a timer turns 8 degrees per tick, 45 ticks a turn; the timer runs
 * only between show and hide events.
 */
#include "ui/shell/BusySpinner.h"

#include <QPainter>

namespace tessaly {

BusySpinner::BusySpinner(QWidget* parent, int diameter) : QWidget(parent), diameter_(diameter) {
  setFixedSize(diameter, diameter);
  timer_.setInterval(16);
  connect(&timer_, &QTimer::timeout, this, [this] {
    angle_ = (angle_ + 8) % 360;
    update();
  });
}

void BusySpinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal pen = std::max(2.0, diameter_ / 10.0);
  p.setPen(QPen(palette().color(QPalette::Highlight), pen, Qt::SolidLine, Qt::RoundCap));
  const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
  // Angles are in sixteenths of a degree, counter-clockwise; the minus sign makes it turn
  // clockwise.
  p.drawArc(box, -angle_ * 16, 270 * 16);
}

}  // namespace tessaly
