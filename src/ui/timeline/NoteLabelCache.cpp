#include "ui/timeline/NoteLabelCache.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace tessaly {

namespace {
constexpr double kReferenceSize = 100.0;
constexpr int kMaxLabels = 4096;  // beyond this the cache starts over
constexpr int kMargin = 2;

QFont labelFont(double pixelSize, int weight) {
  QFont font;
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}
}  // namespace

NoteLabelCache& NoteLabelCache::shared() {
  static NoteLabelCache cache;
  return cache;
}

double NoteLabelCache::boldWidth(const QString& text, double pixelSize) {
  auto it = widthAt100_.find(text);
  if (it == widthAt100_.end())
    it = widthAt100_.insert(text, QFontMetricsF(labelFont(kReferenceSize, 700)).horizontalAdvance(text));
  return *it * pixelSize / kReferenceSize;
}

double NoteLabelCache::lineHeight(double pixelSize) {
  return QFontMetricsF(labelFont(pixelSize, 700)).height();
}

const NoteLabelCache::Label& NoteLabelCache::label(const QString& text, double pixelSize, bool faint) {
  // Fonts come in whole pixel sizes.
  const int pixels = std::max(1, static_cast<int>(std::lround(pixelSize)));
  const QString key =
      text + QLatin1Char('|') + QString::number(pixels) + (faint ? QStringLiteral("f") : QString());
  if (auto it = labels_.constFind(key); it != labels_.constEnd()) return *it;
  if (labels_.size() >= kMaxLabels) labels_.clear();

  const QFont font = labelFont(pixels, 900);
  const QFontMetricsF metrics(font);
  Label made;
  made.textTopLeft = QPointF(kMargin, kMargin);
  made.image = QImage(static_cast<int>(std::ceil(metrics.horizontalAdvance(text))) + 2 * kMargin + 2,
                      static_cast<int>(std::ceil(metrics.height())) + 2 * kMargin,
                      QImage::Format_ARGB32_Premultiplied);
  made.image.fill(Qt::transparent);
  QPainter p(&made.image);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addText(QPointF(kMargin, kMargin + metrics.ascent()), font, text);
  const int alpha = faint ? 64 : 255;
  p.strokePath(path, QPen(QColor(255, 255, 255, alpha), 2.0));
  p.fillPath(path, QColor(0, 0, 0, alpha));
  p.end();
  return *labels_.insert(key, std::move(made));
}

}  // namespace tessaly
