#include "ui/timeline/DirectRaster.h"

#include <emmintrin.h>
#include <QPaintEngine>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "raster/SpanKernels.h"
#include "raster/kernels/Sse2Coverage.h"
#include "ui/timeline/BodyKernels.h"

namespace tessaly {

namespace {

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

inline std::uint8_t coverByte(double cover) {
  return static_cast<std::uint8_t>(std::clamp(cover, 0.0, 1.0) * 255.0 + 0.5);
}

inline std::uint8_t coverByte(float cover) {
  return static_cast<std::uint8_t>(std::clamp(cover, 0.0f, 1.0f) * 255.0f + 0.5f);
}

}  // namespace

std::optional<RasterTarget> RasterTarget::forPainter(QPainter& painter, const raster::Kernels& kernels) {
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
  return RasterTarget(*image, QPointF(transform.dx(), transform.dy()), *clip, kernels);
}

RasterTarget::RasterTarget(QImage& image, QPointF offset, QRect clip, const raster::Kernels& kernels)
    : bits_(image.bits()),
      bytesPerLine_(image.bytesPerLine()),
      format_(image.format()),
      offset_(offset),
      clip_(clip.isValid() ? clip : QRect()),
      kernels_(&kernels) {}

void RasterTarget::blendSpan(std::uint32_t* pixels, int count, std::uint32_t premultiplied) const {
  if (count <= 0 || premultiplied == 0) return;
  if (format_ != QImage::Format_ARGB32) {
    kernels_->blendSpan(pixels, count, premultiplied, format_ == QImage::Format_RGB32);
    return;
  }
  for (int i = 0; i < count; ++i) pixels[i] = blendInto(pixels[i], premultiplied, format_);
}

void RasterTarget::blendCoverage(std::uint32_t* pixels, std::uint8_t* cover, int count,
                                 std::uint32_t premultiplied) const {
  if (format_ != QImage::Format_ARGB32) {
    kernels_->blendCoverage(pixels, cover, count, premultiplied, format_ == QImage::Format_RGB32);
    return;
  }
  for (int i = 0; i < count; ++i) {
    blendPixel(pixels + i, premultiplied, cover[i]);
    cover[i] = 0;
  }
}

namespace body {

void fillSse2(const RasterTarget& target, const RoundedBody& body) {
  target.fillNarrow(body);
}

}  // namespace body

// The area of a pixel on the inner side of a straight edge `inside` px from
// its centre, the edge's normal (nx, ny) a unit vector: linear while the edge
// crosses two opposite sides, quadratic where it cuts a corner off.
inline __m128 edgeArea(__m128 inside, __m128 nx, __m128 ny) {
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 ax = _mm_and_ps(nx, absMask), ay = _mm_and_ps(ny, absMask);
  const __m128 a = _mm_max_ps(ax, ay), b = _mm_min_ps(ax, ay);
  const __m128 half = _mm_set1_ps(0.5f), one = _mm_set1_ps(1.0f);
  const __m128 outer = _mm_mul_ps(_mm_add_ps(a, b), half);  // beyond ±outer: 0 or 1
  const __m128 inner = _mm_mul_ps(_mm_sub_ps(a, b), half);  // within ±inner: linear
  const __m128 twiceAb = _mm_max_ps(_mm_mul_ps(_mm_add_ps(a, a), b), _mm_set1_ps(1e-6f));
  const __m128 linear = _mm_add_ps(half, _mm_div_ps(inside, a));
  const __m128 fromFull = _mm_sub_ps(outer, inside), fromEmpty = _mm_add_ps(outer, inside);
  const __m128 nearlyFull = _mm_sub_ps(one, _mm_div_ps(_mm_mul_ps(fromFull, fromFull), twiceAb));
  const __m128 nearlyEmpty = _mm_div_ps(_mm_mul_ps(fromEmpty, fromEmpty), twiceAb);
  const __m128 aboveLinear = _mm_cmpgt_ps(inside, inner);
  const __m128 belowLinear = _mm_cmplt_ps(inside, _mm_sub_ps(_mm_setzero_ps(), inner));
  __m128 area = _mm_or_ps(_mm_and_ps(aboveLinear, nearlyFull), _mm_andnot_ps(aboveLinear, linear));
  area = _mm_or_ps(_mm_and_ps(belowLinear, nearlyEmpty), _mm_andnot_ps(belowLinear, area));
  const __m128 full = _mm_cmpge_ps(inside, outer),
               empty = _mm_cmple_ps(inside, _mm_sub_ps(_mm_setzero_ps(), outer));
  area = _mm_or_ps(_mm_and_ps(full, one), _mm_andnot_ps(full, area));
  return _mm_andnot_ps(empty, _mm_min_ps(_mm_max_ps(area, _mm_setzero_ps()), one));
}

// The area of pixels at (dx, dy) from the centre of an elliptical arc of
// radii rx, ry inside the arc's tangent nearest to them: the distance and
// normal from the first-order expansion of g = |(dx / rx, dy / ry)| (exact
// for a circle).
inline __m128 arcArea(__m128 dx, __m128 dy, float rx, float ry) {
  const __m128 tiny = _mm_set1_ps(1e-6f);
  if (rx == ry) {
    const __m128 distance = _mm_max_ps(_mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy))), tiny);
    return edgeArea(_mm_sub_ps(_mm_set1_ps(rx), distance), _mm_div_ps(dx, distance),
                    _mm_div_ps(dy, distance));
  }
  const __m128 u = _mm_div_ps(dx, _mm_set1_ps(rx)), v = _mm_div_ps(dy, _mm_set1_ps(ry));
  const __m128 g = _mm_max_ps(_mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(u, u), _mm_mul_ps(v, v))), tiny);
  const __m128 gx = _mm_div_ps(u, _mm_set1_ps(rx)), gy = _mm_div_ps(v, _mm_set1_ps(ry));
  const __m128 slope = _mm_max_ps(_mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(gx, gx), _mm_mul_ps(gy, gy))), tiny);
  const __m128 inside = _mm_div_ps(_mm_mul_ps(_mm_sub_ps(_mm_set1_ps(1.0f), g), g), slope);
  return edgeArea(inside, _mm_div_ps(gx, slope), _mm_div_ps(gy, slope));
}

// Pixels `from`..`to` of a row beside a rounded corner, covered by the arc of
// radii rx, ry around (arcX, the row's centre + arcDy).
void RasterTarget::arcRun(std::uint32_t* pixels, int from, int to, float arcX, float arcDy, float rx,
                          float ry, std::uint32_t premultiplied) const {
  if (from > to) return;
  alignas(16) std::uint8_t cover[8 + 4] = {};
  for (int x = from; x <= to; x += 8) {
    const int count = std::min(8, to - x + 1);
    for (int group = 0; group < count; group += 4) {
      const __m128 dx =
          _mm_sub_ps(_mm_set_ps(3.5f, 2.5f, 1.5f, 0.5f), _mm_set1_ps(arcX - static_cast<float>(x + group)));
      const __m128 area = arcArea(dx, _mm_set1_ps(arcDy), rx, ry);
      const std::uint32_t bytes =
          raster::coverage::packBytes(raster::coverage::bytesFromCover(area, count - group));
      std::memcpy(cover + group, &bytes, sizeof bytes);
    }
    blendCoverage(pixels + x, cover, count, premultiplied);
  }
}

bool RasterTarget::fillRoundedRect(const QRectF& rect, double radius, const QColor& color) const {
  const QRectF box = rect.normalized().translated(offset_);
  // As Qt does, a corner is at most half a side wide (elliptical when one side is short).
  const double radiusX = std::min(radius, box.width() / 2), radiusY = std::min(radius, box.height() / 2);
  if (radiusX <= 0 || radiusY <= 0) return false;
  body::RoundedBody b{};
  b.source = qPremultiply(color.rgba());
  if (b.source == 0 || clip_.isEmpty()) return true;
  b.left = box.left(), b.right = box.right(), b.top = box.top(), b.bottom = box.bottom();
  b.cornerLeft = b.left + radiusX, b.cornerRight = b.right - radiusX;
  b.cornerTop = b.top + radiusY, b.cornerBottom = b.bottom - radiusY;
  b.firstRow = std::max(clip_.top(), static_cast<int>(std::floor(b.top)));
  b.lastRow = std::min(clip_.bottom(), static_cast<int>(std::ceil(b.bottom)) - 1);
  b.firstColumn = std::max(clip_.left(), static_cast<int>(std::floor(b.left)));
  b.lastColumn = std::min(clip_.right(), static_cast<int>(std::ceil(b.right)) - 1);
  if (b.firstRow > b.lastRow || b.firstColumn > b.lastColumn) return true;
  b.innerLeft = static_cast<int>(std::ceil(b.left));
  b.innerRight = static_cast<int>(std::floor(b.right)) - 1;
  b.arcLeft = static_cast<int>(std::ceil(b.cornerLeft - 0.5));
  b.arcRight = static_cast<int>(std::floor(b.cornerRight - 0.5));
  b.rx = static_cast<float>(radiusX), b.ry = static_cast<float>(radiusY);
  if (format_ == QImage::Format_ARGB32)
    fillNarrow(b);  // straight alpha: the four-lane code alone
  else
    kernels_->fillBody(*this, b);
  return true;
}

void RasterTarget::fillNarrow(const body::RoundedBody& b) const {
  const std::uint32_t source = b.source;
  const double left = b.left, right = b.right;
  const double cornerLeft = b.cornerLeft, cornerRight = b.cornerRight;
  const double cornerTop = b.cornerTop, cornerBottom = b.cornerBottom;
  const int firstColumn = b.firstColumn, lastColumn = b.lastColumn;
  const float rx = b.rx, ry = b.ry;
  for (int y = b.firstRow; y <= b.lastRow; ++y) {
    const double centreY = y + 0.5;
    const double rowCover = body::pixelOverlap(y, b.top, b.bottom);
    const bool inCorner = centreY < cornerTop || centreY > cornerBottom;
    const double arcY = centreY < cornerTop ? cornerTop : cornerBottom;
    const auto arcDy = static_cast<float>(centreY - arcY);
    const auto coverAt = [&](int x) {
      const double centreX = x + 0.5;
      if (inCorner && (centreX < cornerLeft || centreX > cornerRight)) {
        const auto arcDx = static_cast<float>(centreX - (centreX < cornerLeft ? cornerLeft : cornerRight));
        return coverByte(_mm_cvtss_f32(arcArea(_mm_set1_ps(arcDx), _mm_set1_ps(arcDy), rx, ry)));
      }
      return coverByte(std::min(rowCover, body::pixelOverlap(x, left, right)));
    };
    std::uint32_t* pixels = row(y);
    const int spanFrom = std::max(firstColumn, inCorner ? std::max(b.innerLeft, b.arcLeft) : b.innerLeft);
    const int spanTo = std::min(lastColumn, inCorner ? std::min(b.innerRight, b.arcRight) : b.innerRight);
    if (spanFrom > spanTo) {
      for (int x = firstColumn; x <= lastColumn; ++x) blendPixel(pixels + x, source, coverAt(x));
      continue;
    }
    if (inCorner) {
      arcRun(pixels, firstColumn, spanFrom - 1, static_cast<float>(cornerLeft), arcDy, rx, ry, source);
      arcRun(pixels, spanTo + 1, lastColumn, static_cast<float>(cornerRight), arcDy, rx, ry, source);
    } else {
      for (int x = firstColumn; x < spanFrom; ++x) blendPixel(pixels + x, source, coverAt(x));
      for (int x = spanTo + 1; x <= lastColumn; ++x) blendPixel(pixels + x, source, coverAt(x));
    }
    const std::uint8_t spanCover = coverByte(rowCover);
    blendSpan(pixels + spanFrom, spanTo - spanFrom + 1,
              spanCover == 255 ? source : byteMul(source, spanCover));
  }
}

}  // namespace tessaly
