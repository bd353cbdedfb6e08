#pragma once
// Small drawing helpers shared by the timeline painters.

#include <QColor>
#include <QPainter>
#include <QPen>
#include <cstdint>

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

// A vertical line `width` whole pixels wide at x from `top` to `bottom`
// (logical pixels), not antialiased and with flat ends: the pixels Qt's
// drawLine() fills for it, filled as a rectangle, which spares stroking a
// path (tens of microseconds for a wide line a thousand pixels tall). A
// painter that does more than translate draws the line itself.
void fillVerticalLine(QPainter& p, double x, double top, double bottom, int width, const QColor& color);

}  // namespace tessaly
