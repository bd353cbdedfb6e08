#include "ui/timeline/RulerGridPainter.h"

#include <QFontMetricsF>
#include <cmath>

#include "ui/timeline/PaintHelpers.h"

namespace tessaly {

namespace {
constexpr std::uint32_t kTick = 0x4DFFFFFF;
constexpr std::uint32_t kTickLabel = 0xFFBDBDBD;
constexpr std::uint32_t kBar = 0xFF18FFFF;

QFont pixelFont(int size, bool bold) {
  QFont font;
  font.setPixelSize(size);
  if (bold) font.setWeight(QFont::Bold);
  return font;
}

// Text whose top-left corner is at `topLeft`.
void drawTextAt(QPainter& p, const QPointF& topLeft, const QString& text) {
  const QFontMetricsF metrics(p.font());
  p.drawText(QPointF(topLeft.x(), topLeft.y() + metrics.ascent()), text);
}
}  // namespace

double rulerTickStep(double zoomX) {
  if (zoomX >= 80) return 1.0;
  if (zoomX >= 30) return 5.0;
  return 10.0;
}

QString rulerTimeLabel(double seconds) {
  const long total = std::lround(seconds);
  return QStringLiteral("%1:%2")
      .arg(total / 60, 2, 10, QLatin1Char('0'))
      .arg(total % 60, 2, 10, QLatin1Char('0'));
}

QString barLabel(int number, double time, const std::vector<Json>& tempoMap) {
  int signature = 4;
  double bpm = 120.0;
  // A segment holds from its start to the next one's (the map is in time
  // order); a bar inside it shows its meter and tempo, not the defaults.
  constexpr double kSameInstant = 1e-6;
  for (const Json& segment : tempoMap) {
    if (!segment.is_object() || !segment.contains("time") || !segment["time"].is_number()) continue;
    if (segment["time"].get<double>() > time + kSameInstant) break;
    signature = static_cast<int>(numberOr(segment, "time_sig", 4.0));
    bpm = numberOr(segment, "bpm", 120.0);
  }
  return QStringLiteral("B%1 [%2/8] %3").arg(number).arg(signature).arg(bpm, 0, 'f', 1);
}

bool RulerGridPainter::shouldRepaint(const RulerGridPainter& old) const {
  return s_.zoomX != old.s_.zoomX || s_.duration != old.s_.duration || s_.barLines != old.s_.barLines ||
         s_.tempoMap != old.s_.tempoMap;
}

void RulerGridPainter::paint(QPainter& p, const QSizeF& size, const QRectF& visible) const {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  paintTicks(p, size.height(), visible);
  paintBars(p, size, visible);
  p.restore();
}

void RulerGridPainter::paintTicks(QPainter& p, double h, const QRectF& visible) const {
  if (s_.zoomX <= 0) return;
  const double step = rulerTickStep(s_.zoomX);
  p.setFont(pixelFont(10, false));
  // Ticks counted in whole steps: every fifth is a major one (t mod 5 steps = 0).
  const long firstTick = std::max(0L, static_cast<long>(std::floor((visible.left() - 60) / s_.zoomX / step)));
  for (long k = firstTick;; ++k) {
    const double t = static_cast<double>(k) * step;
    if (t > s_.duration) break;
    const double x = t * s_.zoomX;
    if (x > visible.right() + 1) break;
    const bool major = k % 5 == 0;
    p.setPen(solidPen(argb(kTick), 1));
    p.drawLine(QPointF(x, h - (major ? 18 : 8)), QPointF(x, h));
    if (major || step >= 5) {
      p.setPen(argb(kTickLabel));
      drawTextAt(p, QPointF(x + 4, h - 35), rulerTimeLabel(t));
    }
  }
}

void RulerGridPainter::paintBars(QPainter& p, const QSizeF& size, const QRectF& visible) const {
  if (!s_.barLines || s_.barLines->empty()) return;
  static const std::vector<Json> kNoTempo;
  const std::vector<Json>& tempo = s_.tempoMap ? *s_.tempoMap : kNoTempo;
  const double h = size.height();
  p.setFont(pixelFont(9, true));
  const QFontMetricsF metrics(p.font());
  // A label is drawn only where the one before it has ended, counted from the
  // first bar, so close bars keep their lines and the labels stay readable
  // and in the same places whatever part of the ruler is painted.
  double labelsEnd = -1e9;
  for (std::size_t i = 0; i < s_.barLines->size(); ++i) {
    const double t = (*s_.barLines)[i];
    const double x = t * s_.zoomX;
    if (x > size.width() || x > visible.right() + 2) break;
    if (x < 0) continue;
    const QString label = barLabel(static_cast<int>(i) + 1, t, tempo);
    const bool labelled = x + 3 >= labelsEnd;
    if (labelled) labelsEnd = x + 3 + metrics.horizontalAdvance(label) + 6;
    if (x < visible.left() - 200) continue;  // a label reaches ~150 px right
    p.setPen(solidPen(argb(kBar), 1.5));
    p.drawLine(QPointF(x, h - 12), QPointF(x, h));
    if (!labelled) continue;
    p.setPen(argb(kBar));
    drawTextAt(p, QPointF(x + 3, h - 22), label);
  }
}

}  // namespace tessaly
