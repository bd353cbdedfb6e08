/*
 * Gathers a snapshot of the song from the workspace and draws it in layers, from the silhouettes
 * at the bottom to the markers on top. The background and silhouettes are copied from a kept
 * picture when the painter lands on whole device pixels, and drawn directly otherwise. That
 * picture is shared by all painters and made anew when the size or the silhouettes differ;
 * whatever moves from frame to frame is drawn over it.
 */
#include "ui/timeline/MinimapPainter.h"

#include <QFontMetricsF>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "ui/timeline/PaintHelpers.h"

namespace tessaly {

namespace {
constexpr std::uint32_t kBackground = 0xFF07070B;
constexpr std::uint32_t kCut = 0x80FF5252;
constexpr std::uint32_t kOutsideView = 0x8C000000;
constexpr std::uint32_t kViewFrame = 0xE6FFFFFF;
constexpr std::uint32_t kPlayhead = 0xFFFFFF00;
constexpr std::uint32_t kMarker = 0xFFFFAB40;
constexpr double kMarkerLabelGap = 20.0;  // px between one number's end and the next line

bool isVocals(const std::string& key) {
  return key == "vocals" || key == "vocals2";
}

// The strip's background and silhouettes change only with the stems'
// loudness and the strip's size, yet filling paths of thousands of points
// costs about a millisecond a frame: the last picture of them is kept (UI
// thread only) and copied while they stay the same.
struct SilhouetteLayer {
  QSize size;
  std::vector<MinimapSnapshot::Silhouette> silhouettes;
  QImage image;  // opaque: the background with the silhouettes over it
};

// Made on first use and then reused, so it holds just the last picture drawn, whichever painter
// asked for it.
SilhouetteLayer& keptLayer() {
  static SilhouetteLayer layer;
  return layer;
}

// Whole device pixels: the kept picture lands on the very pixels drawing would.
bool copiesPixelForPixel(const QPainter& p, double w, double h) {
  // A scale, a rotation or a fractional offset or size turns the kept picture down: a width of
  // 300.5 or a scale of 2 means direct drawing.
  const QTransform t = p.deviceTransform();
  return t.type() <= QTransform::TxTranslate && t.dx() == std::floor(t.dx()) &&
         t.dy() == std::floor(t.dy()) && w == std::floor(w) && h == std::floor(h) && w > 0 && h > 0;
}
}  // namespace

QColor _getStemColor(const std::string& key) {
  const auto is = [&key](std::initializer_list<std::string_view> keys) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  // Keys must match whole and in lower case; any other key, such as "Bass", gets the last colour.
  if (is({"vocals", "vocals2"})) return argb(0xFF00FFCC);
  if (is({"guitar", "acoustic"})) return argb(0xFFFFB703);
  if (is({"drums", "kick", "snare", "hihat", "toms", "cymbals"})) return argb(0xFFFF0055);
  if (is({"piano", "keys", "synth"})) return argb(0xFF9D4EDD);
  if (is({"bass", "contrabass", "808"})) return argb(0xFF3A86FF);
  return argb(0xFF38B000);
}

MinimapSnapshot minimapSnapshot(const TessalyDAWStateBase& w, double viewStart, double viewLength) {
  MinimapSnapshot s;
  s.songDuration = w.songDuration;
  s.playheadTime = w.playheadTime;
  // Two passes put the vocals last and keep the given order within each group: vocals, drums, bass
  // becomes drums, bass, vocals.
  std::vector<std::string> order;
  for (const std::string& key : w.generatedStems)
    if (!isVocals(key)) order.push_back(key);
  for (const std::string& key : w.generatedStems)
    if (isVocals(key)) order.push_back(key);
  for (const std::string& key : order) {
    const ChannelState* channel = w.mixerState.find(key);
    if (!channel || channel->isMuted || channel->rmsEnvelope.empty()) continue;
    s.silhouettes.push_back({key, channel->rmsEnvelope});
  }
  if (const auto* cuts = w.cutRegions.find(w.activeStem)) s.cutRegions = *cuts;
  s.markers = w.markers;
  s.viewStart = viewStart;
  s.viewLength = viewLength;
  return s;
}

void MinimapPainter::paint(QPainter& p, const QSizeF& size) const {
  const double w = size.width();
  const double h = size.height();
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  // Leaves before the divisions by songDuration here and in paintMarkers(), and still pairs the
  // save() with a restore().
  if (s_.songDuration <= 0) {
    p.fillRect(QRectF(0, 0, w, h), argb(kBackground));
    p.restore();
    return;
  }
  if (!paintKeptSilhouettes(p, w, h)) {
    p.fillRect(QRectF(0, 0, w, h), argb(kBackground));
    paintSilhouettes(p, w, h);
  }
  const double perSecond = w / s_.songDuration;
  for (const TimeRange& cut : s_.cutRegions)
    p.fillRect(QRectF(cut.start * perSecond, 0, (cut.end - cut.start) * perSecond, h), argb(kCut));

  // With 600 px for 120 s, a window of 24 s from 30 s runs from 150 to 270, and the shading covers
  // 0 to 150 and 270 to 600. The max() calls below keep a window that passes the song's ends from
  // giving negative widths.
  const double xs = s_.viewStart * perSecond;
  const double xe = xs + s_.viewLength * perSecond;
  p.fillRect(QRectF(0, 0, std::max(0.0, xs), h), argb(kOutsideView));
  p.fillRect(QRectF(xe, 0, std::max(0.0, w - xe), h), argb(kOutsideView));
  p.setBrush(Qt::NoBrush);
  p.setPen(solidPen(argb(kViewFrame), 1.2));
  p.drawRect(QRectF(xs, 0, xe - xs, h));

  const double playheadX = s_.playheadTime * perSecond;
  p.setPen(solidPen(argb(kPlayhead), 1.8));
  p.drawLine(QPointF(playheadX, 0), QPointF(playheadX, h));
  paintMarkers(p, w, h);
  p.restore();
}

bool MinimapPainter::paintKeptSilhouettes(QPainter& p, double w, double h) const {
  if (!copiesPixelForPixel(p, w, h)) return false;
  SilhouetteLayer& layer = keptLayer();
  const QSize size(static_cast<int>(w), static_cast<int>(h));
  // The envelopes are compared by value. The playhead, window, cuts and markers need no test,
  // since they are not in the picture.
  if (layer.image.isNull() || layer.size != size || layer.silhouettes != s_.silhouettes) {
    layer.size = size;
    layer.silhouettes = s_.silhouettes;
    layer.image = QImage(size, QImage::Format_RGB32);
    QPainter layerPainter(&layer.image);
    layerPainter.setRenderHint(QPainter::Antialiasing, true);
    // A new QImage holds undefined pixels, so the background must cover all of it before the
    // silhouettes.
    layerPainter.fillRect(QRectF(0, 0, w, h), argb(kBackground));
    paintSilhouettes(layerPainter, w, h);
  }
  p.drawImage(QPointF(0, 0), layer.image);
  return true;
}

void MinimapPainter::paintSilhouettes(QPainter& p, double w, double h) const {
  p.setPen(Qt::NoPen);
  for (const auto& stem : s_.silhouettes) {
    const std::size_t n = stem.envelope.size();
    QPainterPath path(QPointF(0, h));
    for (std::size_t j = 0; j < n; ++j) {
      // A single value would divide zero by zero, so it is placed at the left edge.
      const double x = n == 1 ? 0.0 : static_cast<double>(j) / static_cast<double>(n - 1) * w;
      // Silence still shows at 15% of the height, and levels from about 0.65 up fill it. On a 24
      // px strip, 0.5 gives 0.8, so the point lies at y = 4.8.
      path.lineTo(x, h - std::clamp(stem.envelope[j] * 1.3 + 0.15, 0.0, 1.0) * h);
    }
    path.lineTo(w, h);
    path.closeSubpath();
    QColor color = _getStemColor(stem.key);
    color.setAlpha(isVocals(stem.key) ? 242 : 179);
    p.fillPath(path, color);
  }
}

void MinimapPainter::paintMarkers(QPainter& p, double w, double h) const {
  // Sorted in a copy, as the numbers follow time and not the stored order; markers at the same
  // time keep their order.
  std::vector<TimelineMarker> sorted = s_.markers;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const TimelineMarker& a, const TimelineMarker& b) { return a.time < b.time; });
  QFont font;
  font.setPixelSize(9);
  font.setWeight(QFont::Bold);
  p.setFont(font);
  const QFontMetricsF metrics(font);
  std::optional<double> lastLabelEnd;  // x + label width of the last numbered marker
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const double x = sorted[i].time / s_.songDuration * w;
    p.setPen(solidPen(argb(kMarker), 1.5));
    p.drawLine(QPointF(x, 0), QPointF(x, h));
    const QString number = QString::number(i + 1);
    // The line is drawn even where the number is left out, and a skipped number still counts. If
    // one number ends at 106, a marker at 120 gets only its line, and one at 130 gets its number.
    if (lastLabelEnd && x <= *lastLabelEnd + kMarkerLabelGap) continue;
    p.setPen(argb(kMarker));
    p.drawText(QPointF(x + 3, 2 + metrics.ascent()), number);
    lastLabelEnd = x + metrics.horizontalAdvance(number);
  }
}

}  // namespace tessaly
