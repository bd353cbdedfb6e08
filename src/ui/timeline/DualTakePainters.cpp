/*
 * Draws the second take's line over its glow, and the compared traces over their matching regions.
 * The glow is stroked into a half-size image of the visible area plus a margin, blurred there,
 * then stretched back under the line. The blur runs two one-dimensional passes over float
 * channels, which together equal a two-dimensional Gaussian at far less work. JSON values that are
 * absent or not numbers fall back to defaults.
 */
#include "ui/timeline/DualTakePainters.h"

#include <QImage>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "ui/timeline/PaintHelpers.h"
#include "ui/timeline/TraceRuns.h"

namespace tessaly {
namespace {

double numberOr(const Json& object, const char* key, double fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : fallback;
}

// Clamped first, so an opacity out of range still gives a valid alpha; 0.4 becomes 102.
int alphaOf(double opacity) {
  return static_cast<int>(std::lround(std::clamp(opacity, 0.0, 1.0) * 255.0));
}

// The glow is blurred at half resolution: a quarter of the pixels and half the
// kernel, with no difference the eye can find in a blur this soft.
constexpr double kGlowScale = 0.5;

std::vector<float> gaussianKernel(double sigma) {
  // Three standard deviations hold nearly all of the weight. The glow's sigma of 4 is 2 at half
  // scale, giving a radius of 6 and 13 weights.
  const int radius = std::max(1, static_cast<int>(std::ceil(sigma * 3.0)));
  std::vector<float> kernel(2 * radius + 1);
  double sum = 0.0;
  for (int i = -radius; i <= radius; ++i)
    sum += kernel[i + radius] = static_cast<float>(std::exp(-i * i / (2 * sigma * sigma)));
  // Dividing by the sum makes the weights total 1, so an evenly coloured area keeps its value.
  for (float& k : kernel) k = static_cast<float>(k / sum);
  return kernel;
}

}  // namespace

void gaussianBlur(QImage& image, double sigma) {
  if (sigma <= 0 || image.isNull()) return;
  // The loops below read each row as 32-bit pixels, and averaging needs premultiplied channels so
  // that transparent pixels add no colour.
  image.convertTo(QImage::Format_ARGB32_Premultiplied);
  const std::vector<float> kernel = gaussianKernel(sigma);
  const int radius = static_cast<int>(kernel.size() / 2);
  const int w = image.width(), h = image.height();
  std::vector<float> plane(static_cast<std::size_t>(w) * h * 4), pass(plane.size());
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      float* px = &plane[(static_cast<std::size_t>(y) * w + x) * 4];
      px[0] = static_cast<float>(qAlpha(row[x]));
      px[1] = static_cast<float>(qRed(row[x]));
      px[2] = static_cast<float>(qGreen(row[x]));
      px[3] = static_cast<float>(qBlue(row[x]));
    }
  }
  // Across, then down.
  const auto blur = [&](const std::vector<float>& from, std::vector<float>& to, int dx, int dy) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        float sum[4] = {0, 0, 0, 0};
        for (int k = -radius; k <= radius; ++k) {
          const int sx = x + k * dx, sy = y + k * dy;
          // The weight of a skipped sample is not shared among the others, so edges fade: with
          // sigma 2, one pass leaves an edge pixel of an opaque image about 0.6 of its alpha.
          if (sx < 0 || sx >= w || sy < 0 || sy >= h) continue;
          const float* px = &from[(static_cast<std::size_t>(sy) * w + sx) * 4];
          const float weight = kernel[k + radius];
          for (int c = 0; c < 4; ++c) sum[c] += weight * px[c];
        }
        std::copy(sum, sum + 4, &to[(static_cast<std::size_t>(y) * w + x) * 4]);
      }
  };
  blur(plane, pass, 1, 0);
  blur(pass, plane, 0, 1);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const float* px = &plane[(static_cast<std::size_t>(y) * w + x) * 4];
      const auto channel = [](float v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); };
      const int a = channel(px[0]);
      // A premultiplied channel may not exceed its alpha, so each is capped by it.
      row[x] =
          qRgba(std::min(channel(px[1]), a), std::min(channel(px[2]), a), std::min(channel(px[3]), a), a);
    }
  }
}

void XrayDualTakePainter::paint(QPainter& p, const QRectF& visible) const {
  if (points_.empty()) return;
  QPainterPath path;
  for (std::size_t i = 0; i < points_.size(); ++i) {
    const double time = numberOr(points_[i], "start_time", 0.0) + settings_.offsetSeconds;
    const double pitch = numberOr(points_[i], "pitch", 60.0);
    // The half row centres the point in its pitch row: with maxMidi 84 and zoomY 20, pitch 60 lies
    // at 24 × 20 + 10 = 490.
    const QPointF point(time * zoomX_, (maxMidi_ - pitch) * zoomY_ + zoomY_ / 2.0);
    if (i == 0)
      path.moveTo(point);
    else
      path.lineTo(point);
  }
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setBrush(Qt::NoBrush);

  // The glow: stroked into its own image around the visible area, blurred, laid under the line.
  const double margin = kGlowWidth + 3.0 * kGlowSigma;
  // The margin is 8 + 3 × 4 = 20 px, so a stroke just outside the view still sheds its glow into
  // it.
  const QRectF area = visible.adjusted(-margin, -margin, margin, margin);
  // Widening the path's box also gives a level line, whose box has no height, an area that can
  // intersect.
  if (path.controlPointRect().adjusted(-margin, -margin, margin, margin).intersects(area)) {
    QImage glow(std::max(1, static_cast<int>(std::ceil(area.width() * kGlowScale))),
                std::max(1, static_cast<int>(std::ceil(area.height() * kGlowScale))),
                QImage::Format_ARGB32_Premultiplied);
    glow.fill(Qt::transparent);
    {
      // This painter ends with the block, before the blur changes the image's pixels.
      QPainter g(&glow);
      g.setRenderHint(QPainter::Antialiasing, true);
      // Points are translated first and scaled second: the area's top left lands at 0, and a point
      // 100 px to its right at 50.
      g.scale(kGlowScale, kGlowScale);
      g.translate(-area.topLeft());
      g.setPen(solidPen(withAlpha(settings_.color, alphaOf(kGlowOpacity)), kGlowWidth, Qt::RoundCap));
      g.drawPath(path);
    }
    // Sigma shrinks with the image, so the blur regains its full width when stretched.
    gaussianBlur(glow, kGlowSigma * kGlowScale);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(area, glow);
  }
  QPen line = solidPen(withAlpha(settings_.color, alphaOf(settings_.opacity)), kLineWidth, Qt::RoundCap);
  line.setJoinStyle(Qt::RoundJoin);
  p.setPen(line);
  p.drawPath(path);
  p.restore();
}

void DualXRayContourPainter::paint(QPainter& p, const QSizeF& canvas, const QRectF& visible) const {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  if (regions_.is_array())
    for (const Json& region : regions_) {
      const double left = numberOr(region, "start", 0.0) * zoomX_;
      const double right = numberOr(region, "end", 0.0) * zoomX_;
      // A region without usable times becomes 0 to 0 and is skipped here, as is a reversed one.
      if (right <= left || right < visible.left() || left > visible.right()) continue;
      p.fillRect(QRectF(left, 0.0, right - left, canvas.height()), argb(kRegionFill));
    }
  const double windowLeft = visible.left() - kTraceCullPx;
  const double windowRight = visible.right() + kTraceCullPx;
  // The second trace is stroked over the first; its alpha of 0x59, 89 of 255, lets the first show
  // through where they meet.
  for (const auto& [trace, colour] : {std::pair{&traceA_, kTraceA}, std::pair{&traceB_, kTraceB}}) {
    if (trace->empty()) continue;
    strokeTraceRuns(p, traceRuns(*trace, zoomX_, zoomY_, maxMidi_, windowLeft, windowRight), argb(colour));
  }
  p.restore();
}

}  // namespace tessaly
