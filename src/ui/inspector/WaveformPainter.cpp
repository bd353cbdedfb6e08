/*
 * Paints in layers: the waveform without antialiasing, then the events, then the playhead on top
 * of both. The early return also protects the divisions by the value count and the duration.
 */
#include "ui/inspector/WaveformPainter.h"

#include "core/inspection/AiDetection.h"

namespace tessaly {

void WaveformPainter::paint(QPainter& p, const QSizeF& size) const {
  if (waveform_.empty() || durationSec_ <= 0.0) return;
  const double w = size.width(), h = size.height();
  // Each value is drawn at the left edge of its column: 4 values across 200 px land at 0, 50, 100
  // and 150.
  const double column = w / static_cast<double>(waveform_.size());
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QPen(QColor::fromRgba(kWaveColor), 1.5, Qt::SolidLine, Qt::FlatCap));
  for (std::size_t i = 0; i < waveform_.size(); ++i) {
    const double x = column * static_cast<double>(i);
    const double reach = 0.75 * waveform_[i] * h;
    p.drawLine(QPointF(x, h / 2 - reach), QPointF(x, h / 2 + reach));
  }
  p.setRenderHint(QPainter::Antialiasing, true);
  for (const Json& event : events_) {
    const QColor color = QColor::fromRgba(aiSeverityMarkColor(event));
    // An event at 3 s of 12 s on a 200 px strip lands at x = 50.
    const double x = aiEventTime(event) / durationSec_ * w;
    p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(x, 0), QPointF(x, h));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(x, 10), 4.0, 4.0);
  }
  p.setPen(QPen(QColor::fromRgba(kPlayheadColor), 2.0, Qt::SolidLine, Qt::FlatCap));
  const double x = playheadSec_ / durationSec_ * w;
  p.drawLine(QPointF(x, 0), QPointF(x, h));
  p.restore();
}

}  // namespace tessaly
