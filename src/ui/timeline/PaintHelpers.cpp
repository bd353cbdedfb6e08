#include "ui/timeline/PaintHelpers.h"

#include <algorithm>
#include <cmath>

#include "ui/timeline/DirectRaster.h"

namespace tessaly {

bool isBlackKey(int midi) {
  switch (((midi % 12) + 12) % 12) {
    case 1:
    case 3:
    case 6:
    case 8:
    case 10:
      return true;
    default:
      return false;
  }
}

namespace {

// The nearest whole pixel, halves rounding up (Qt's rounding of edges).
int nearestPixel(double v) {
  return static_cast<int>(std::floor(std::clamp(v, -1e6, 1e6) + 0.5));
}

int pixelHolding(double v) {
  return static_cast<int>(std::floor(std::clamp(v, -1e6, 1e6)));
}

void blendDeviceRect(const raster::Target& target, const QRect& rect, const QColor& color) {
  const QRect area = rect.intersected(qtRect(target.clip()));
  const std::uint32_t source = premultipliedOf(color);
  if (area.width() > 4) {
    for (int y = area.top(); y <= area.bottom(); ++y)
      target.blendSpan(target.row(y) + area.left(), area.width(), source);
    return;
  }
  // A bar line a few pixels wide and a thousand tall: pixel by pixel, as a
  // vector kernel would spend its time on the ragged ends, and each row a
  // cache line of its own, asked for a few rows ahead.
  constexpr int kRowsAhead = 8;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    if (y + kRowsAhead <= area.bottom()) __builtin_prefetch(target.row(y + kRowsAhead) + area.left(), 1);
    std::uint32_t* pixels = target.row(y) + area.left();
    for (int x = 0; x < area.width(); ++x) target.blendPixel(pixels + x, source, 255);
  }
}

// Fills `rect` (device pixels) with the painter, leaving its state as it was.
void fillDeviceRect(QPainter& p, const QRect& rect, const QColor& color) {
  p.save();
  p.resetTransform();
  p.fillRect(rect, color);
  p.restore();
}

}  // namespace

void fillVerticalLine(QPainter& p, const raster::Target* target, double x, double top, double bottom,
                      int width, const QColor& color) {
  const QTransform transform = p.deviceTransform();
  if (!target && transform.type() > QTransform::TxTranslate) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(solidPen(color, width));
    p.drawLine(QPointF(x, top), QPointF(x, bottom));
    p.restore();
    return;
  }
  // Qt fills the columns from the one nearest x − width / 2 and the rows
  // whose centres lie in [top, bottom).
  const int firstColumn = nearestPixel(x + transform.dx() - width / 2.0);
  const int firstRow = nearestPixel(top + transform.dy()), endRow = nearestPixel(bottom + transform.dy());
  if (endRow <= firstRow || width <= 0) return;
  const QRect rect(firstColumn, firstRow, width, endRow - firstRow);
  if (target)
    blendDeviceRect(*target, rect, color);
  else
    fillDeviceRect(p, rect, color);
}

void fillRectAliased(QPainter& p, const raster::Target* target, const QRectF& rect, const QColor& color) {
  if (!target) {
    p.fillRect(rect, color);
    return;
  }
  // Qt fills from the pixel nearest each edge up to the one nearest the opposite edge.
  const QRectF device = rect.normalized().translated(qtPoint(target->offset()));
  const QRect pixels(QPoint(nearestPixel(device.left()), nearestPixel(device.top())),
                     QPoint(nearestPixel(device.right()) - 1, nearestPixel(device.bottom()) - 1));
  blendDeviceRect(*target, pixels, color);
}

void drawHorizontalHairline(QPainter& p, const raster::Target* target, double y, double left, double right,
                            const QColor& color) {
  if (!target) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(solidPen(color, 0));
    p.drawLine(QPointF(left, y), QPointF(right, y));
    p.restore();
    return;
  }
  // A flat-ended hairline fills the row holding y, over the columns whose
  // centres lie after its start and up to its end.
  const raster::Point offset = target->offset();
  const int from = pixelHolding(std::min(left, right) + offset.x() - 0.5) + 1;
  const int to = pixelHolding(std::max(left, right) + offset.x() - 0.5);
  blendDeviceRect(*target,
                  QRect(QPoint(from, pixelHolding(y + offset.y())), QPoint(to, pixelHolding(y + offset.y()))),
                  color);
}

}  // namespace tessaly
