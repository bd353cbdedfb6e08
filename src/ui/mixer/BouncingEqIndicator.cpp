/*
 * Draws the bars from one looping animation value: each change schedules a repaint, and
 * paintEvent() turns the current value into three heights through barHeight().
 */
#include "ui/mixer/BouncingEqIndicator.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessaly {

namespace {
constexpr double kBarWidth = 2.5;
constexpr double kMargin = 1.5;
}  // namespace

BouncingEqIndicator::BouncingEqIndicator(QColor color, double maxHeight, QWidget* parent)
    : QWidget(parent), color_(color), maxHeight_(maxHeight) {
  // Three slots of 2.5 + 2 * 1.5 = 5.5 px make 16.5, rounded up to 17.
  setFixedSize(static_cast<int>(std::ceil(3 * (kBarWidth + 2 * kMargin))),
               static_cast<int>(std::ceil(maxHeight)));
  // 0 → 1 → 0 in 600 ms each way, endlessly.
  animation_.setStartValue(0.0);
  animation_.setKeyValueAt(0.5, 1.0);
  animation_.setEndValue(0.0);
  animation_.setDuration(1200);
  animation_.setLoopCount(-1);
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void BouncingEqIndicator::setColor(const QColor& color) {
  color_ = color;
  update();
}

// The offset of 1.2 rad per bar keeps the bars out of step. With maxHeight 12, bar 0 at v = 0 is 6
// px high; bar 2 at v = 1 works out near 2 and is raised to the 3 px minimum.
double BouncingEqIndicator::barHeight(int index, double v, double maxHeight) {
  return std::max(3.0, (std::sin(std::numbers::pi * v + 1.2 * index) + 1) / 2 * maxHeight);
}

void BouncingEqIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color_);
  const double v = animation_.currentValue().toDouble();
  for (int i = 0; i < 3; ++i) {
    const double h = barHeight(i, v, maxHeight_);
    const double x = kMargin + i * (kBarWidth + 2 * kMargin);
    painter.drawRoundedRect(QRectF(x, height() - h, kBarWidth, h), 1, 1);
  }
}

}  // namespace tessaly
