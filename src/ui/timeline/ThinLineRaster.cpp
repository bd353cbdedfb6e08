#include "ui/timeline/ThinLineRaster.h"

#include <QPaintEngine>
#include <algorithm>
#include <climits>
#include <cmath>

namespace tessaly {

namespace {

// x × a / 255 on each byte of a premultiplied pixel (Qt's own rounding).
inline std::uint32_t byteMul(std::uint32_t x, std::uint32_t a) {
  std::uint32_t t = (x & 0xff00ff) * a;
  t = (t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8;
  t &= 0xff00ff;
  x = ((x >> 8) & 0xff00ff) * a;
  x = (x + ((x >> 8) & 0xff00ff) + 0x800080);
  x &= 0xff00ff00;
  return x | t;
}

inline std::uint32_t sourceOver(std::uint32_t dst, std::uint32_t src) {
  return src + byteMul(dst, 255 - (src >> 24));
}

bool directFormat(QImage::Format format) {
  return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied ||
         format == QImage::Format_ARGB32;
}

// The clip of `painter` in device pixels when it is one rectangle (or none).
std::optional<QRect> rectangularClip(const QPainter& painter, const QRect& bounds) {
  if (!painter.hasClipping()) return bounds;
  const QRegion region = painter.deviceTransform().map(painter.clipRegion());
  if (region.rectCount() > 1) return std::nullopt;
  return region.boundingRect().intersected(bounds);
}

}  // namespace

std::optional<ThinLineRaster> ThinLineRaster::forPainter(QPainter& painter) {
  QPaintDevice* device = painter.device();
  if (!device || device->devType() != QInternal::Image || !painter.paintEngine() ||
      painter.paintEngine()->type() != QPaintEngine::Raster)
    return std::nullopt;
  auto* image = static_cast<QImage*>(device);
  // A shared image would be copied by bits(), away from the painter's buffer.
  if (!directFormat(image->format()) || !image->isDetached()) return std::nullopt;
  const QTransform transform = painter.deviceTransform();
  if (transform.type() > QTransform::TxTranslate || painter.opacity() != 1.0 ||
      painter.compositionMode() != QPainter::CompositionMode_SourceOver)
    return std::nullopt;
  const std::optional<QRect> clip = rectangularClip(painter, image->rect());
  if (!clip) return std::nullopt;
  return ThinLineRaster(*image, QPointF(transform.dx(), transform.dy()), *clip);
}

ThinLineRaster::ThinLineRaster(QImage& image, QPointF offset, QRect clip)
    : image_(&image),
      bits_(image.bits()),
      bytesPerLine_(image.bytesPerLine()),
      offset_(offset),
      clip_(clip.isValid() ? clip : QRect()),
      coverage_(static_cast<std::size_t>(std::max(0, clip_.width()) * std::max(0, clip_.height()))),
      rowLeft_(static_cast<std::size_t>(std::max(0, clip_.height())), INT_MAX),
      rowRight_(static_cast<std::size_t>(std::max(0, clip_.height())), INT_MIN),
      firstRow_(INT_MAX),
      lastRow_(INT_MIN) {}

void ThinLineRaster::addPolyline(const QPointF* points, int count, double width) {
  // A lone point is only a move of the pen: nothing is drawn, as in a path.
  if (count < 2 || clip_.isEmpty() || width <= 0) return;
  const double radius = width / 2.0;
  for (int i = 1; i < count; ++i) addSegment(points[i - 1] + offset_, points[i] + offset_, radius);
}

// Every pixel whose centre lies within radius + 0.5 of the segment gets
// clamp(radius + 0.5 − distance, 0, 1): the area a box-filtered edge covers.
// Single precision is ample at pixel scale and halves the work.
void ThinLineRaster::addSegment(QPointF a, QPointF b, double radius) {
  const double reach = radius + 0.5;
  const int left = std::max(clip_.left(), static_cast<int>(std::floor(std::min(a.x(), b.x()) - reach)));
  const int right = std::min(clip_.right(), static_cast<int>(std::ceil(std::max(a.x(), b.x()) + reach)));
  const int top = std::max(clip_.top(), static_cast<int>(std::floor(std::min(a.y(), b.y()) - reach)));
  const int bottom = std::min(clip_.bottom(), static_cast<int>(std::ceil(std::max(a.y(), b.y()) + reach)));
  if (left > right || top > bottom) return;
  const auto dx = static_cast<float>(b.x() - a.x());
  const auto dy = static_cast<float>(b.y() - a.y());
  const float lengthSquared = dx * dx + dy * dy;
  const float inverse = lengthSquared > 0 ? 1.0f / lengthSquared : 0.0f;
  const auto outer = static_cast<float>(reach);
  const int stride = clip_.width();
  const auto startX = static_cast<float>(left + 0.5 - a.x());
  // Branch-free: the pattern of covered pixels is too irregular to predict.
  for (int y = top; y <= bottom; ++y) {
    const auto py = static_cast<float>(y + 0.5 - a.y());
    std::uint8_t* row = coverage_.data() + static_cast<std::size_t>(y - clip_.top()) * stride - clip_.left();
    // Only the part of the segment within reach of this row can cover it.
    int rowLeft = left, rowRight = right;
    if (dy != 0.0f) {
      const float tA = std::clamp((py - outer) / dy, 0.0f, 1.0f);
      const float tB = std::clamp((py + outer) / dy, 0.0f, 1.0f);
      const float xA = static_cast<float>(a.x()) + tA * dx;
      const float xB = static_cast<float>(a.x()) + tB * dx;
      rowLeft = std::max(left, static_cast<int>(std::floor(std::min(xA, xB) - outer)));
      rowRight = std::min(right, static_cast<int>(std::ceil(std::max(xA, xB) + outer)));
    }
    float px = startX + static_cast<float>(rowLeft - left);
    for (int x = rowLeft; x <= rowRight; ++x, px += 1.0f) {
      const float t = std::clamp((px * dx + py * dy) * inverse, 0.0f, 1.0f);
      const float ex = px - t * dx;
      const float ey = py - t * dy;
      const float cover = std::clamp(outer - std::sqrt(ex * ex + ey * ey), 0.0f, 1.0f);
      row[x] = std::max(row[x], static_cast<std::uint8_t>(cover * 255.0f + 0.5f));
    }
    if (rowLeft > rowRight) continue;
    const std::size_t rowIndex = static_cast<std::size_t>(y - clip_.top());
    rowLeft_[rowIndex] = std::min(rowLeft_[rowIndex], rowLeft);
    rowRight_[rowIndex] = std::max(rowRight_[rowIndex], rowRight);
  }
  firstRow_ = std::min(firstRow_, top - clip_.top());
  lastRow_ = std::max(lastRow_, bottom - clip_.top());
}

void ThinLineRaster::fill(const QColor& color) {
  if (firstRow_ > lastRow_) return;
  const std::uint32_t source = qPremultiply(color.rgba());
  const bool opaque = image_->format() == QImage::Format_RGB32;
  const bool straight = image_->format() == QImage::Format_ARGB32;
  const bool opaqueSource = (source >> 24) == 255;
  const int stride = clip_.width();
  for (int y = firstRow_; y <= lastRow_; ++y) {
    if (rowLeft_[y] > rowRight_[y]) continue;
    auto* pixels = reinterpret_cast<std::uint32_t*>(bits_ + (y + clip_.top()) * bytesPerLine_);
    std::uint8_t* row = coverage_.data() + static_cast<std::size_t>(y) * stride - clip_.left();
    for (int x = rowLeft_[y]; x <= rowRight_[y]; ++x) {
      const std::uint8_t cover = row[x];
      if (cover == 0) continue;
      row[x] = 0;
      if (cover == 255 && opaqueSource && !straight) {
        pixels[x] = source;
        continue;
      }
      const std::uint32_t src = cover == 255 ? source : byteMul(source, cover);
      if (straight)
        pixels[x] = qUnpremultiply(sourceOver(qPremultiply(pixels[x]), src));
      else if (opaque)
        pixels[x] = sourceOver(pixels[x], src) | 0xff000000u;
      else
        pixels[x] = sourceOver(pixels[x], src);
    }
    rowLeft_[y] = INT_MAX;
    rowRight_[y] = INT_MIN;
  }
  firstRow_ = INT_MAX;
  lastRow_ = INT_MIN;
}

}  // namespace tessaly
