/*
 * Each icon function passes a drawing routine to drawnIcon(), which prepares a transparent pixmap
 * and a round-capped pen in the given colour, runs the routine and wraps the result as an icon.
 * Coordinates run from 0 to 24 on both axes, with y downwards.
 */
#include "ui/shell/LineIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <functional>

namespace tessaly {
namespace {

// Draws on a 24 × 24 canvas at twice the resolution, for sharp edges.
QIcon drawnIcon(const QColor& color, const std::function<void(QPainter&)>& draw) {
  QPixmap pixmap(48, 48);
  // Set before the painter opens, so that 48 pixels count as 24 units.
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  draw(p);
  return QIcon(pixmap);
}

}  // namespace

QIcon envelopeIcon(const QColor& color) {
  return drawnIcon(color, [](QPainter& p) {
    p.drawRoundedRect(QRectF(3, 6, 18, 13), 2, 2);
    p.drawPolyline(QPolygonF({QPointF(3.5, 7), QPointF(12, 13.5), QPointF(20.5, 7)}));
  });
}

QIcon padlockIcon(const QColor& color) {
  return drawnIcon(color, [](QPainter& p) {
    p.drawRoundedRect(QRectF(5, 11, 14, 10), 2, 2);
    QPainterPath shackle;
    shackle.moveTo(8, 11);
    shackle.lineTo(8, 8);
    // Starts at the left end (8, 7) and sweeps clockwise over the top to (16, 7); a positive sweep
    // would sag below.
    shackle.arcTo(QRectF(8, 3, 8, 8), 180, -180);
    shackle.lineTo(16, 11);
    p.drawPath(shackle);
  });
}

QIcon backArrowIcon(const QColor& color) {
  return drawnIcon(color, [](QPainter& p) {
    p.drawLine(QPointF(5, 12), QPointF(20, 12));
    p.drawPolyline(QPolygonF({QPointF(11, 6), QPointF(5, 12), QPointF(11, 18)}));
  });
}

QIcon upArrowIcon(const QColor& color) {
  // Capturing by reference is enough, as the routine runs before drawnIcon() returns.
  return drawnIcon(color, [&color](QPainter& p) {
    p.setBrush(color);
    p.drawPolygon(QPolygonF({QPointF(12, 5), QPointF(20, 16), QPointF(4, 16)}));
  });
}

}  // namespace tessaly
