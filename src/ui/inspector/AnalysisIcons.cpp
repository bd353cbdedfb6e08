/*
 * Draws each icon shape by hand with QPainter and wraps the result in a QIcon. analysisIcon()
 * prepares a transparent pixmap, scales the painter from the 24-unit grid to the asked size and
 * sets the pen, then draw() picks the strokes for the shape. The drawing functions set no pen or
 * brush of their own, so the painter must be set up before draw() runs.
 */
#include "ui/inspector/AnalysisIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tessaly {

namespace {

// Each shape is drawn on a 24 × 24 grid with a 2 px pen.
void drawSpeaker(QPainter& p) {
  QPainterPath body;
  body.moveTo(3, 9);
  body.lineTo(7, 9);
  body.lineTo(12, 4);
  body.lineTo(12, 20);
  body.lineTo(7, 15);
  body.lineTo(3, 15);
  body.closeSubpath();
  p.drawPath(body);
}

void draw(QPainter& p, AnalysisIcon shape) {
  switch (shape) {
    case AnalysisIcon::history:
      // Qt takes arc angles in sixteenths of a degree, anticlockwise from three o'clock. Starting
      // at 150° and sweeping 300° clockwise ends at -150°, which leaves a 60° gap on the left for
      // the arrow.
      p.drawArc(QRectF(4, 4, 16, 16), 150 * 16, -300 * 16);
      p.drawLine(QPointF(12, 8), QPointF(12, 12));
      p.drawLine(QPointF(12, 12), QPointF(15, 14));
      p.drawLine(QPointF(3, 8), QPointF(5, 12));
      p.drawLine(QPointF(5, 12), QPointF(8.5, 10));
      break;
    case AnalysisIcon::magicWand:
      p.drawLine(QPointF(4, 20), QPointF(15, 9));
      p.drawLine(QPointF(17, 3), QPointF(17, 7));
      p.drawLine(QPointF(15, 5), QPointF(19, 5));
      p.drawLine(QPointF(20, 10), QPointF(20, 13));
      p.drawLine(QPointF(10, 3), QPointF(10, 5));
      break;
    case AnalysisIcon::speaker:
      drawSpeaker(p);
      p.drawArc(QRectF(10, 8, 6, 8), -60 * 16, 120 * 16);
      p.drawArc(QRectF(9, 4, 11, 16), -60 * 16, 120 * 16);
      break;
    case AnalysisIcon::speakerOff:
      drawSpeaker(p);
      p.drawLine(QPointF(15, 9), QPointF(21, 15));
      p.drawLine(QPointF(21, 9), QPointF(15, 15));
      break;
    case AnalysisIcon::bin:
      p.drawLine(QPointF(4, 6), QPointF(20, 6));
      p.drawLine(QPointF(9, 6), QPointF(10, 3));
      p.drawLine(QPointF(10, 3), QPointF(14, 3));
      p.drawLine(QPointF(14, 3), QPointF(15, 6));
      p.drawRoundedRect(QRectF(6, 6, 12, 15), 2, 2);
      p.drawLine(QPointF(10, 10), QPointF(10, 17));
      p.drawLine(QPointF(14, 10), QPointF(14, 17));
      break;
    case AnalysisIcon::restore:
      p.drawArc(QRectF(5, 5, 15, 15), 160 * 16, -250 * 16);
      p.drawLine(QPointF(5.5, 10), QPointF(3, 7));
      p.drawLine(QPointF(5.5, 10), QPointF(9, 8.5));
      break;
    case AnalysisIcon::analytics:
      p.drawRoundedRect(QRectF(3, 3, 18, 18), 2, 2);
      p.drawLine(QPointF(8, 16), QPointF(8, 12));
      p.drawLine(QPointF(12, 16), QPointF(12, 8));
      p.drawLine(QPointF(16, 16), QPointF(16, 10));
      break;
    // The braces give outline its own scope; without them the jump to a later case would cross its
    // initialisation and not compile.
    case AnalysisIcon::palette: {
      QPainterPath outline;
      outline.moveTo(12, 3);
      outline.cubicTo(6, 3, 3, 7.5, 3, 12);
      outline.cubicTo(3, 17, 7, 21, 12, 21);
      outline.cubicTo(14, 21, 14, 18, 13, 17);
      outline.cubicTo(12, 15.5, 13, 14, 15, 14);
      outline.lineTo(17, 14);
      outline.cubicTo(19.5, 14, 21, 12.5, 21, 10.5);
      outline.cubicTo(21, 6, 17, 3, 12, 3);
      p.drawPath(outline);
      for (const QPointF dot : {QPointF(7.5, 11), QPointF(9.5, 7), QPointF(14.5, 7), QPointF(17, 10)})
        p.drawEllipse(dot, 0.9, 0.9);
      break;
    }
    case AnalysisIcon::fingerprint:
      // Radii 3, 6 and 9 share the centre (12, 12); each arc runs from 20° to 270°, so the lower
      // right stays open.
      for (int r = 3; r <= 9; r += 3) p.drawArc(QRectF(12 - r, 12 - r, 2 * r, 2 * r), 20 * 16, 250 * 16);
      p.drawLine(QPointF(12, 10), QPointF(12, 16));
      break;
  }
}

}  // namespace

QIcon analysisIcon(AnalysisIcon shape, const QColor& color, int size) {
  const qreal dpr = 2.0;  // sharp on HiDPI screens too
  // Size 24 allocates 48 × 48 device pixels, while the painter still works in 24 logical units.
  QPixmap pixmap(QSize(size, size) * dpr);
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 24.0, size / 24.0);
  p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  draw(p, shape);
  p.end();
  QIcon icon;
  icon.addPixmap(pixmap, QIcon::Normal);
  // Giving Disabled the same pixmap keeps Qt from generating a greyed version.
  icon.addPixmap(pixmap, QIcon::Disabled);
  return icon;
}

}  // namespace tessaly
