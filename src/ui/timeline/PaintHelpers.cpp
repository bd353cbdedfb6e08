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

void fillVerticalLine(QPainter& p, double x, double top, double bottom, int width, const QColor& color) {
  const QTransform transform = p.deviceTransform();
  if (transform.type() > QTransform::TxTranslate) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(solidPen(color, width));
    p.drawLine(QPointF(x, top), QPointF(x, bottom));
    p.restore();
    return;
  }
  // Qt fills the columns from the one nearest x − width / 2 (halves rounding
  // up) and the rows whose centres lie in [top, bottom), in device pixels.
  const auto nearest = [](double v) { return static_cast<int>(std::floor(std::clamp(v, -1e6, 1e6) + 0.5)); };
  const int firstColumn = nearest(x + transform.dx() - width / 2.0);
  const int firstRow = nearest(top + transform.dy()), endRow = nearest(bottom + transform.dy());
  if (endRow <= firstRow || width <= 0) return;
  // Straight into the pixels where the painter allows it: Qt hands a tall
  // rectangle to worker threads, which costs more than blending it.
  if (const std::optional<RasterTarget> target = RasterTarget::forPainter(p)) {
    const QRect area = QRect(firstColumn, firstRow, width, endRow - firstRow).intersected(target->clip());
    const std::uint32_t source = qPremultiply(color.rgba());
    for (int y = area.top(); y <= area.bottom(); ++y)
      target->blendSpan(target->row(y) + area.left(), area.width(), source);
    return;
  }
  p.save();
  p.resetTransform();
  p.fillRect(QRect(firstColumn, firstRow, width, endRow - firstRow), color);
  p.restore();
}

}  // namespace tessaly
