#pragma once
// Small drawing helpers shared by the timeline painters.

#include <QColor>
#include <QPainter>
#include <QPen>
#include <cstdint>

#include "ui/timeline/DirectRaster.h"

namespace tessaly {

inline QColor argb(std::uint32_t value) {
  return QColor::fromRgba(value);
}

// `color` with its alpha replaced.
inline QColor withAlpha(std::uint32_t color, int alpha) {
  QColor c = argb(color);
  c.setAlpha(alpha);
  return c;
}

// A solid pen; width 0 is a one-pixel hairline.
inline QPen solidPen(const QColor& color, double width, Qt::PenCapStyle cap = Qt::FlatCap) {
  QPen pen(color, width);
  pen.setCapStyle(cap);
  return pen;
}

bool isBlackKey(int midi);

// Axis-aligned shapes without antialiasing, covering the very pixels Qt's
// own drawing covers (in device pixels, after the painter's translation).
// With a `target` (the painter's own, or null) they are blended straight
// into the image: that spares Qt's per-call set-up, path stroking and the
// worker threads it hands tall rectangles to. Without one the painter draws.

// A vertical line `width` whole pixels wide at x from `top` to `bottom`, flat ends.
void fillVerticalLine(QPainter& p, const raster::Target* target, double x, double top, double bottom,
                      int width, const QColor& color);
// QPainter::fillRect(rect, color) with antialiasing off.
void fillRectAliased(QPainter& p, const raster::Target* target, const QRectF& rect, const QColor& color);
// A one-pixel hairline (pen width 0) from (left, y) to (right, y).
void drawHorizontalHairline(QPainter& p, const raster::Target* target, double y, double left, double right,
                            const QColor& color);

}  // namespace tessaly
