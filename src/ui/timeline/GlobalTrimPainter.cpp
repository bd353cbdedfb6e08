/*
 * Shades the canvas before the trim start and after the trim end, with a line at each edge,
 * filling only the visible height.
 */
#include "ui/timeline/GlobalTrimPainter.h"

#include "ui/timeline/PaintHelpers.h"

namespace tessaly {

namespace {
constexpr std::uint32_t kShade = 0xA6000000;
constexpr std::uint32_t kEdge = 0xFFFFAB40;
}  // namespace

void GlobalTrimPainter::paint(QPainter& p, const QSizeF& size, const QRectF& visible) const {
  const double w = size.width();
  const double top = visible.top();
  const double height = visible.height();
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(solidPen(argb(kEdge), 2));
  if (s_.trimStart > 0) {
    const double x = s_.trimStart * s_.zoomX;
    p.fillRect(QRectF(0, top, x, height), argb(kShade));
    p.drawLine(QPointF(x, top), QPointF(x, top + height));
  }
  // The zoom is tested before dividing by it. At 50 px per second a 1000 px canvas ends at 20 s,
  // so the default end of 9999 draws nothing.
  if (s_.trimEnd > 0 && s_.zoomX > 0 && s_.trimEnd < w / s_.zoomX) {
    const double x = s_.trimEnd * s_.zoomX;
    p.fillRect(QRectF(x, top, w - x, height), argb(kShade));
    p.drawLine(QPointF(x, top), QPointF(x, top + height));
  }
  p.restore();
}

}  // namespace tessaly
