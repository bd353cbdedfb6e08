#include "ui/timeline/ScrolledLaneImage.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tessaly {

QPointF ScrolledLaneImage::snapScroll(QPointF scroll, qreal dpr) {
  return {std::round(scroll.x() * dpr) / dpr, std::round(scroll.y() * dpr) / dpr};
}

void ScrolledLaneImage::invalidate(const QRectF& canvasArea) {
  // A pixel more on each side: the snapped scroll may round either way.
  if (valid_) stale_ += canvasArea.toAlignedRect().adjusted(-1, -1, 1, 1);
}

QRegion ScrolledLaneImage::moveTo(QSize viewSize, qreal dpr, QPointF scroll) {
  const QSize pixels = (QSizeF(viewSize) * dpr).toSize();
  const QRect view(QPoint(0, 0), viewSize);
  if (image_.size() != pixels || image_.devicePixelRatio() != dpr) {
    image_ = QImage(pixels, QImage::Format_RGB32);
    image_.setDevicePixelRatio(dpr);
    valid_ = false;
  }
  const QPoint delta((QPointF(scroll_ - scroll) * dpr).toPoint());  // where kept pixels go
  scroll_ = scroll;
  if (!valid_ || std::abs(delta.x()) >= pixels.width() || std::abs(delta.y()) >= pixels.height()) {
    valid_ = true;
    stale_ = QRegion();
    return view;
  }
  QRegion fresh;
  if (!delta.isNull()) {
    shiftPixels(delta);
    // What the moved picture does not cover, in view px.
    const QRectF kept = QRectF(QPointF(delta) / dpr, QSizeF(viewSize));
    fresh = QRegion(view) - QRegion(kept.toAlignedRect().intersected(view));
  }
  if (!stale_.isEmpty()) {
    fresh += stale_.translated(-QPointF(scroll * dpr).toPoint() / dpr) & view;
    stale_ = QRegion();
  }
  // Every area costs a pass over the painters: many small ones are drawn as one.
  constexpr int kMostAreas = 8;
  if (fresh.rectCount() > kMostAreas) fresh = fresh.boundingRect();
  return fresh;
}

// Moves the picture by `d` device pixels; the uncovered pixels keep whatever
// they held (they are drawn afresh).
void ScrolledLaneImage::shiftPixels(QPoint d) {
  const int width = image_.width();
  const int height = image_.height();
  const int columns = width - std::abs(d.x());
  const int rows = height - std::abs(d.y());
  const int fromX = std::max(0, -d.x());
  const int toX = std::max(0, d.x());
  const auto copyRow = [&](int y) {
    const auto* from = reinterpret_cast<const std::uint32_t*>(image_.constScanLine(y - d.y())) + fromX;
    auto* to = reinterpret_cast<std::uint32_t*>(image_.scanLine(y)) + toX;
    std::memmove(to, from, static_cast<std::size_t>(columns) * sizeof(std::uint32_t));
  };
  // Rows in the order that never reads a row already written.
  if (d.y() > 0)
    for (int y = height - 1; y >= height - rows; --y) copyRow(y);
  else
    for (int y = 0; y < rows; ++y) copyRow(y);
}

}  // namespace tessaly
