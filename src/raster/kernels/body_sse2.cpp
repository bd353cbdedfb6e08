// Rounded note bodies four pixels at a time (SSE2, the baseline of x86-64):
// the straight rows as constant spans, the pixels beside an arc by their
// covered area. Also the body code of straight-alpha targets on any processor.

#include <emmintrin.h>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "raster/RoundedBody.h"
#include "raster/Target.h"
#include "raster/kernels/Sse2Coverage.h"

namespace tessaly::raster::body {

namespace {

inline std::uint8_t coverByte(double cover) {
  return static_cast<std::uint8_t>(std::clamp(cover, 0.0, 1.0) * 255.0 + 0.5);
}

inline std::uint8_t coverByte(float cover) {
  return static_cast<std::uint8_t>(std::clamp(cover, 0.0f, 1.0f) * 255.0f + 0.5f);
}

// The area of a pixel on the inner side of a straight edge `inside` px from
// its centre, the edge's normal (nx, ny) a unit vector: linear while the edge
// crosses two opposite sides, quadratic where it cuts a corner off.
__m128 edgeArea(__m128 inside, __m128 nx, __m128 ny) {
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
__m128 arcArea(__m128 dx, __m128 dy, float rx, float ry) {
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
void arcRun(const Target& target, std::uint32_t* pixels, int from, int to, float arcX, float arcDy, float rx,
            float ry, std::uint32_t premultiplied) {
  if (from > to) return;
  alignas(16) std::uint8_t cover[8 + 4] = {};
  for (int x = from; x <= to; x += 8) {
    const int count = std::min(8, to - x + 1);
    for (int group = 0; group < count; group += 4) {
      const __m128 dx =
          _mm_sub_ps(_mm_set_ps(3.5f, 2.5f, 1.5f, 0.5f), _mm_set1_ps(arcX - static_cast<float>(x + group)));
      const __m128 area = arcArea(dx, _mm_set1_ps(arcDy), rx, ry);
      const std::uint32_t bytes = coverage::packBytes(coverage::bytesFromCover(area, count - group));
      std::memcpy(cover + group, &bytes, sizeof bytes);
    }
    target.blendCoverage(pixels + x, cover, count, premultiplied);
  }
}

}  // namespace

void fillSse2(const Target& target, const RoundedBody& b) {
  const std::uint32_t source = b.source;
  const double left = b.left, right = b.right;
  const double cornerLeft = b.cornerLeft, cornerRight = b.cornerRight;
  const double cornerTop = b.cornerTop, cornerBottom = b.cornerBottom;
  const int firstColumn = b.firstColumn, lastColumn = b.lastColumn;
  const float rx = b.rx, ry = b.ry;
  for (int y = b.firstRow; y <= b.lastRow; ++y) {
    const double centreY = y + 0.5;
    const double rowCover = pixelOverlap(y, b.top, b.bottom);
    const bool inCorner = centreY < cornerTop || centreY > cornerBottom;
    const double arcY = centreY < cornerTop ? cornerTop : cornerBottom;
    const auto arcDy = static_cast<float>(centreY - arcY);
    const auto coverAt = [&](int x) {
      const double centreX = x + 0.5;
      if (inCorner && (centreX < cornerLeft || centreX > cornerRight)) {
        const auto arcDx = static_cast<float>(centreX - (centreX < cornerLeft ? cornerLeft : cornerRight));
        return coverByte(_mm_cvtss_f32(arcArea(_mm_set1_ps(arcDx), _mm_set1_ps(arcDy), rx, ry)));
      }
      return coverByte(std::min(rowCover, pixelOverlap(x, left, right)));
    };
    std::uint32_t* pixels = target.row(y);
    const int spanFrom = std::max(firstColumn, inCorner ? std::max(b.innerLeft, b.arcLeft) : b.innerLeft);
    const int spanTo = std::min(lastColumn, inCorner ? std::min(b.innerRight, b.arcRight) : b.innerRight);
    if (spanFrom > spanTo) {
      for (int x = firstColumn; x <= lastColumn; ++x) target.blendPixel(pixels + x, source, coverAt(x));
      continue;
    }
    if (inCorner) {
      arcRun(target, pixels, firstColumn, spanFrom - 1, static_cast<float>(cornerLeft), arcDy, rx, ry,
             source);
      arcRun(target, pixels, spanTo + 1, lastColumn, static_cast<float>(cornerRight), arcDy, rx, ry, source);
    } else {
      for (int x = firstColumn; x < spanFrom; ++x) target.blendPixel(pixels + x, source, coverAt(x));
      for (int x = spanTo + 1; x <= lastColumn; ++x) target.blendPixel(pixels + x, source, coverAt(x));
    }
    const std::uint8_t spanCover = coverByte(rowCover);
    target.blendSpan(pixels + spanFrom, spanTo - spanFrom + 1,
                     spanCover == 255 ? source : byteMul(source, spanCover));
  }
}

}  // namespace tessaly::raster::body
