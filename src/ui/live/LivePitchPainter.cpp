/*
 * Draws the row grid first, then the whole pitch history as a single path over it, so consecutive
 * points share rounded joins.
 */
#include "ui/live/LivePitchPainter.h"

#include <QPainterPath>

#include "ui/timeline/PaintHelpers.h"

namespace tessaly {

void LivePitchPainter::paint(QPainter& p, const QSizeF& size) const {
  const double width = size.width();
  const double row = s_.rowHeight;
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  // The fractions become alphas of 5 and 13 out of 255.
  const QColor shade(255, 255, 255, qRound(0.02 * 255));
  const QColor line(255, 255, 255, qRound(0.05 * 255));
  for (int i = s_.maxMidi; i >= s_.minMidi; --i) {
    const double y = (s_.maxMidi - i) * row;
    if (isBlackKey(i)) p.fillRect(QRectF(0, y, width, row), shade);
    p.setPen(QPen(line, 1));
    p.drawLine(QPointF(0, y), QPointF(width, y));
  }
  QPainterPath trace;
  bool drawing = false;
  // The step depends on the full history length, not on the entries present, so a short history
  // fills only the left part.
  const double step = s_.historyLength > 0 ? width / static_cast<double>(s_.historyLength) : 0.0;
  for (std::size_t j = 0; j < s_.history.size(); ++j) {
    const std::optional<double>& pitch = s_.history[j];
    if (!pitch) {
      // The next pitch then starts a new stretch with moveTo instead of being joined across the
      // gap.
      drawing = false;
      continue;
    }
    // With the top row at 84 and 24 px rows, pitch 69 gives 15 × 24 + 12 = 372; 69.5 lies half a
    // row higher, at 360.
    const QPointF point(step * static_cast<double>(j), (s_.maxMidi - *pitch) * row + row / 2.0);
    if (drawing)
      trace.lineTo(point);
    else
      trace.moveTo(point);
    drawing = true;
  }
  p.setRenderHint(QPainter::Antialiasing, true);
  QPen pen(argb(kTraceColor), kTraceWidth);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawPath(trace);
  p.restore();
}

}  // namespace tessaly
