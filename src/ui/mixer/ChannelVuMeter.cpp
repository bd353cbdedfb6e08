/*
 * Shows a level as a row of eight segments: setLevel() turns it into a count of lit ones, and
 * paintEvent() hands that count to paintHorizontalVuMeter(), which draws on whatever painter it is
 * given.
 */
#include "ui/mixer/ChannelVuMeter.h"

#include <QPainter>

#include "core/workspace/ScreenRules.h"
#include "ui/mixer/MixerColors.h"

namespace tessaly {

void paintHorizontalVuMeter(QPainter& painter, const QRectF& area, int lit) {
  constexpr int kSegments = 8;
  const double segment = area.width() / kSegments;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  for (int i = 0; i < kSegments; ++i) {
    QColor color = i <= 4   ? mixer_colors::greenAccent
                   : i <= 6 ? mixer_colors::amberAccent
                            : mixer_colors::redAccent;
    // With lit = 6, segments 0 to 5 have full colour, the last of them amber, while 6 and 7 are
    // faint.
    if (i >= lit) color.setAlpha(38);
    painter.setBrush(color);
    const QRectF box(area.left() + i * segment, area.top(), segment - 1, area.height());
    painter.drawRoundedRect(box, 1.5, 1.5);
  }
  painter.restore();
}

ChannelVuMeter::ChannelVuMeter(QWidget* parent) : QWidget(parent) {
  setFixedSize(kWidth, kHeight);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void ChannelVuMeter::setLevel(double level) {
  const int lit = litSegmentCount(level);
  // A new level that lights the same number of segments costs no repaint.
  if (lit == lit_) return;
  lit_ = lit;
  update();
}

void ChannelVuMeter::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintHorizontalVuMeter(painter, rect(), lit_);
}

}  // namespace tessaly
