// The contour kernels four columns a step (SSE2, the baseline of x86-64).

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#include <algorithm>

#include "raster/kernels/ContourShared.h"

namespace tessaly::raster::contour {

void measurePolylineSse2(const DistanceTile& tile, const Point* points, int count, Point offset,
                         float reach) {
  const int height = tile.area.height();
  std::fill_n(tile.nearest, static_cast<std::ptrdiff_t>(height) * tile.stride, kFarSquared);
  std::fill_n(tile.measured, static_cast<std::ptrdiff_t>(height) * tile.words, 0);
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), four = _mm_set1_ps(4.0f);
  const __m128 centres = _mm_set_ps(3.5f, 2.5f, 1.5f, 0.5f);
  Segment s{};
  for (int i = 1; i < count; ++i) {
    if (!segmentIn(tile, points[i - 1], points[i], offset, reach, s)) continue;
    const __m128 vdx = _mm_set1_ps(s.dx), vdy = _mm_set1_ps(s.dy);
    const __m128 alongX = _mm_set1_ps(s.dx * s.inverseSquared);
    const std::uint64_t oneWord = tile.words == 1 ? bitRange(s.left, s.right) : 0;
    const __m128 firstRx = _mm_add_ps(centres, _mm_set1_ps(static_cast<float>(s.left) - s.ax));
    for (int y = s.top; y <= s.bottom; ++y) {
      markColumns(tile.measured + static_cast<std::ptrdiff_t>(y) * tile.words, tile.words, oneWord, s.left,
                  s.right);
      const float ry = static_cast<float>(y) + 0.5f - s.ay;
      const __m128 vry = _mm_set1_ps(ry), alongY = _mm_set1_ps(ry * s.dy * s.inverseSquared);
      float* nearest = tile.nearest + static_cast<std::ptrdiff_t>(y) * tile.stride;
      __m128 rx = firstRx;
      for (int x = s.left; x <= s.right; x += 4, rx = _mm_add_ps(rx, four)) {
        const __m128 along = _mm_min_ps(_mm_max_ps(_mm_add_ps(_mm_mul_ps(rx, alongX), alongY), zero), one);
        const __m128 ex = _mm_sub_ps(rx, _mm_mul_ps(along, vdx)),
                     ey = _mm_sub_ps(vry, _mm_mul_ps(along, vdy));
        const __m128 distance = _mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey));
        _mm_storeu_ps(nearest + x, _mm_min_ps(_mm_loadu_ps(nearest + x), distance));
      }
    }
  }
}

void blendTileSse2(const DistanceTile& tile, const Target& target, float reach, std::uint32_t source) {
  const __m128i wideSource = coverage::widenSource(source), opaque = opaqueBits(target);
  const int width = tile.area.width();
  // Straight ARGB32 pixels are blended one by one.
  const int lastWholeStep = target.format() == PixelFormat::argb32 ? -1 : tile.lastWritable - 3;
  for (int y = 0; y < tile.area.height(); ++y) {
    const float* nearest = tile.nearest + static_cast<std::ptrdiff_t>(y) * tile.stride;
    std::uint32_t* pixels = target.row(tile.area.top() + y) + tile.area.left();
    MarkedSteps steps(tile.measured + static_cast<std::ptrdiff_t>(y) * tile.words, tile.words, 4);
    for (int x = 0; steps.next(x);)
      blendFourColumns(nearest, pixels, x, width, lastWholeStep, target, reach, source, wideSource, opaque);
  }
}

}  // namespace tessaly::raster::contour

#undef CONTOUR_INLINE
