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

}  // namespace tessaly
