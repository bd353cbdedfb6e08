// The contour kernels eight columns a step (built for AVX2 with FMA).

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#include <algorithm>

#include "raster/kernels/ContourShared.h"

namespace tessaly::raster::contour {

namespace {

// Up to eight consecutive segments, set up side by side (see Segment).
struct SegmentBatch {
  alignas(32) float ax[8], ay[8], dx[8], dy[8], inverseSquared[8];
  alignas(32) int left[8], right[8], top[8], bottom[8];
};

// Coordinates kept within ±10⁶ px, well inside the int range.
CONTOUR_INLINE __m256 withinReason(__m256 v) {
  return _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(-1e6f)), _mm256_set1_ps(1e6f));
}

// The first pixel whose centre lies at or past `from` + `low`, from 0 on.
CONTOUR_INLINE __m256i firstPixel(__m256 from, __m256 low) {
  return _mm256_max_epi32(_mm256_setzero_si256(),
                          _mm256_cvtps_epi32(_mm256_ceil_ps(withinReason(_mm256_add_ps(from, low)))));
}

// The last pixel whose centre lies at or before `to` + `high`, up to `last`.
CONTOUR_INLINE __m256i lastPixel(__m256 to, __m256 high, __m256i last) {
  return _mm256_min_epi32(last, _mm256_cvtps_epi32(_mm256_floor_ps(withinReason(_mm256_add_ps(to, high)))));
}

// Sets up the segments from points[first] on (at most eight, `count` points
// in all) in `batch`; answers how many.
CONTOUR_INLINE int setUpBatch(const DistanceTile& tile, const Point* points, int first, int count,
                              Point offset, float reach, SegmentBatch& batch) {
  const int segments = std::min(8, count - 1 - first);
  // The points in tile-relative pixels; the last one repeated past the end.
  alignas(32) float xs[16], ys[16];
  const double originX = offset.x() - tile.area.left(), originY = offset.y() - tile.area.top();
  for (int k = 0; k <= segments; ++k) {
    xs[k] = static_cast<float>(points[first + k].x() + originX);
    ys[k] = static_cast<float>(points[first + k].y() + originY);
  }
  for (int k = segments + 1; k <= 8; ++k) {
    xs[k] = xs[segments];
    ys[k] = ys[segments];
  }
  const __m256 ax = _mm256_load_ps(xs), ay = _mm256_load_ps(ys);
  const __m256 bx = _mm256_loadu_ps(xs + 1), by = _mm256_loadu_ps(ys + 1);
  const __m256 dx = _mm256_sub_ps(bx, ax), dy = _mm256_sub_ps(by, ay);
  const __m256 squared = _mm256_fmadd_ps(dx, dx, _mm256_mul_ps(dy, dy));
  const __m256 point = _mm256_cmp_ps(squared, _mm256_setzero_ps(), _CMP_LE_OQ);
  _mm256_store_ps(batch.ax, ax);
  _mm256_store_ps(batch.ay, ay);
  _mm256_store_ps(batch.dx, dx);
  _mm256_store_ps(batch.dy, dy);
  _mm256_store_ps(batch.inverseSquared,
                  _mm256_andnot_ps(point, _mm256_div_ps(_mm256_set1_ps(1.0f), squared)));
  // The pixels whose centres lie within reach of the segment's box, inside the tile.
  const __m256 low = _mm256_set1_ps(-reach - 0.5f), high = _mm256_set1_ps(reach - 0.5f);
  const __m256i lastColumn = _mm256_set1_epi32(tile.area.width() - 1);
  const __m256i lastRow = _mm256_set1_epi32(tile.area.height() - 1);
  _mm256_store_si256(reinterpret_cast<__m256i*>(batch.left), firstPixel(_mm256_min_ps(ax, bx), low));
  _mm256_store_si256(reinterpret_cast<__m256i*>(batch.right),
                     lastPixel(_mm256_max_ps(ax, bx), high, lastColumn));
  _mm256_store_si256(reinterpret_cast<__m256i*>(batch.top), firstPixel(_mm256_min_ps(ay, by), low));
  _mm256_store_si256(reinterpret_cast<__m256i*>(batch.bottom),
                     lastPixel(_mm256_max_ps(ay, by), high, lastRow));
  return segments;
}

}  // namespace

void measurePolylineAvx2(const DistanceTile& tile, const Point* points, int count, Point offset,
                         float reach) {
  const int height = tile.area.height();
  const __m256 far = _mm256_set1_ps(kFarSquared);
  for (float *at = tile.nearest, *end = tile.nearest + static_cast<std::ptrdiff_t>(height) * tile.stride;
       at < end; at += 8)
    _mm256_storeu_ps(at, far);
  for (std::uint64_t *at = tile.measured,
                     *end = tile.measured + static_cast<std::ptrdiff_t>(height) * tile.words;
       at < end; at += 4)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_setzero_si256());
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256 centres = _mm256_set_ps(7.5f, 6.5f, 5.5f, 4.5f, 3.5f, 2.5f, 1.5f, 0.5f);
  // Copied: the compiler cannot tell the tile's fields from the buffers written.
  const std::ptrdiff_t stride = tile.stride, words = tile.words;
  SegmentBatch batch;
  for (int first = 0; first < count - 1; first += 8) {
    const int segments = setUpBatch(tile, points, first, count, offset, reach, batch);
    for (int k = 0; k < segments; ++k) {
      const int left = batch.left[k], right = batch.right[k], top = batch.top[k], bottom = batch.bottom[k];
      if (left > right || top > bottom) continue;
      const __m256 vdx = _mm256_broadcast_ss(batch.dx + k), vdy = _mm256_broadcast_ss(batch.dy + k);
      const float inverse = batch.inverseSquared[k];
      const __m256 alongX = _mm256_set1_ps(batch.dx[k] * inverse);
      const __m256 alongStep = _mm256_set1_ps(batch.dy[k] * inverse);
      const std::uint64_t oneWord = words == 1 ? bitRange(left, right) : 0;
      // Relative to a: the first step's column centres, and the top row's centre.
      const __m256 rx = _mm256_add_ps(centres, _mm256_set1_ps(static_cast<float>(left) - batch.ax[k]));
      const __m256 rxAlong = _mm256_mul_ps(rx, alongX);
      const float firstRy = static_cast<float>(top) + 0.5f - batch.ay[k];
      __m256 ry = _mm256_set1_ps(firstRy), ryAlong = _mm256_set1_ps(firstRy * batch.dy[k] * inverse);
      float* nearest = tile.nearest + top * stride + left;
      std::uint64_t* marks = tile.measured + top * words;
      if (right - left < 8 && words == 1) {  // one step a row (a contour's segments): the short loop
        for (int y = top; y <= bottom; ++y) {
          *marks |= oneWord;
          const __m256 along = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(rxAlong, ryAlong), zero), one);
          const __m256 ex = _mm256_fnmadd_ps(along, vdx, rx), ey = _mm256_fnmadd_ps(along, vdy, ry);
          const __m256 distance = _mm256_fmadd_ps(ex, ex, _mm256_mul_ps(ey, ey));
          _mm256_storeu_ps(nearest, _mm256_min_ps(_mm256_loadu_ps(nearest), distance));
          nearest += stride;
          ++marks;
          ry = _mm256_add_ps(ry, one);
          ryAlong = _mm256_add_ps(ryAlong, alongStep);
        }
        continue;
      }
      const int extraColumns = right - left - 7;  // past the first step
      for (int y = top; y <= bottom; ++y) {
        markColumns(marks, words, oneWord, left, right);
        const __m256 along = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(rxAlong, ryAlong), zero), one);
        const __m256 ex = _mm256_fnmadd_ps(along, vdx, rx), ey = _mm256_fnmadd_ps(along, vdy, ry);
        const __m256 distance = _mm256_fmadd_ps(ex, ex, _mm256_mul_ps(ey, ey));
        _mm256_storeu_ps(nearest, _mm256_min_ps(_mm256_loadu_ps(nearest), distance));
        for (int x = 8; x <= extraColumns + 7; x += 8) {
          const __m256 stepRx = _mm256_add_ps(rx, _mm256_set1_ps(static_cast<float>(x)));
          const __m256 stepAlong =
              _mm256_min_ps(_mm256_max_ps(_mm256_fmadd_ps(stepRx, alongX, ryAlong), zero), one);
          const __m256 stepEx = _mm256_fnmadd_ps(stepAlong, vdx, stepRx);
          const __m256 stepEy = _mm256_fnmadd_ps(stepAlong, vdy, ry);
          const __m256 stepDistance = _mm256_fmadd_ps(stepEx, stepEx, _mm256_mul_ps(stepEy, stepEy));
          _mm256_storeu_ps(nearest + x, _mm256_min_ps(_mm256_loadu_ps(nearest + x), stepDistance));
        }
        nearest += stride;
        marks += words;
        ry = _mm256_add_ps(ry, one);
        ryAlong = _mm256_add_ps(ryAlong, alongStep);
      }
    }
  }
}

namespace {

// Eight pixels at a time on 16-bit lanes: out = dst + c·(src − α·dst), with
// c the coverage and α the source's alpha as fractions of 1 (Q15, so that
// _mm256_mulhrs_epi16 multiplies and rounds in one step).
class EightPixelBlend {
 public:
  CONTOUR_INLINE EightPixelBlend(const Target& target, float reach, std::uint32_t source)
      : source16_(_mm256_broadcastsi128_si256(coverage::widenSource(source))),
        alphaQ15_(_mm256_set1_epi16(
            static_cast<short>(std::min(32767, (static_cast<int>(source >> 24) * 32768 + 127) / 255)))),
        opaque_(_mm256_broadcastsi128_si256(opaqueBits(target))),
        reach_(_mm256_set1_ps(reach)) {}

  // The eight pixels from `pixels` under the coverage of the squared distances from `nearest`.
  CONTOUR_INLINE void blend(const float* nearest, std::uint32_t* pixels) const {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 distance = _mm256_sqrt_ps(_mm256_loadu_ps(nearest));
    const __m256 cover = _mm256_min_ps(_mm256_max_ps(_mm256_sub_ps(reach_, distance), zero), one);
    const __m256i coverQ15 = _mm256_cvtps_epi32(_mm256_mul_ps(cover, _mm256_set1_ps(32767.0f)));
    // Each pixel's 32-bit coverage spread over its four 16-bit channels:
    // pixels 0, 1 | 4, 5 and 2, 3 | 6, 7, as unpacking the pixels gives them.
    const __m256i spreadLow = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5, 0, 1, 0, 1, 0,
                                               1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5);
    const __m256i spreadHigh = _mm256_setr_epi8(8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13, 8, 9,
                                                8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13);
    auto* at = reinterpret_cast<__m256i*>(pixels);
    const __m256i dst = _mm256_loadu_si256(at), zero8 = _mm256_setzero_si256();
    const __m256i low = _mm256_unpacklo_epi8(dst, zero8), high = _mm256_unpackhi_epi8(dst, zero8);
    const __m256i towardLow = _mm256_sub_epi16(source16_, _mm256_mulhrs_epi16(low, alphaQ15_));
    const __m256i towardHigh = _mm256_sub_epi16(source16_, _mm256_mulhrs_epi16(high, alphaQ15_));
    const __m256i outLow =
        _mm256_add_epi16(low, _mm256_mulhrs_epi16(towardLow, _mm256_shuffle_epi8(coverQ15, spreadLow)));
    const __m256i outHigh =
        _mm256_add_epi16(high, _mm256_mulhrs_epi16(towardHigh, _mm256_shuffle_epi8(coverQ15, spreadHigh)));
    _mm256_storeu_si256(at, _mm256_or_si256(_mm256_packus_epi16(outLow, outHigh), opaque_));
  }

 private:
  __m256i source16_, alphaQ15_, opaque_;
  __m256 reach_;
};

}  // namespace

void blendTileAvx2(const DistanceTile& tile, const Target& target, float reach, std::uint32_t source) {
  const EightPixelBlend eight(target, reach, source);
  const __m128i wideSource = coverage::widenSource(source), opaque = opaqueBits(target);
  const int width = tile.area.width(), height = tile.area.height();
  const std::ptrdiff_t stride = tile.stride;
  const int lastWholeStep = tile.lastWritable - 7, lastWholeFour = tile.lastWritable - 3;
  const auto blendEdge = [&](const float* nearest, std::uint32_t* pixels, int x)
      __attribute__((always_inline)) {
    blendFourColumns(nearest, pixels, x, width, lastWholeFour, target, reach, source, wideSource, opaque);
    if (x + 4 < width)
      blendFourColumns(nearest, pixels, x + 4, width, lastWholeFour, target, reach, source, wideSource,
                       opaque);
  };
  const float* nearest = tile.nearest;
  if (tile.words == 1) {  // a tile up to 64 columns wide (a note's contour): one word of marks a row
    // Copied: the compiler cannot tell the tile's and target's fields from the pixels written.
    const std::uint64_t* const marks = tile.measured;
    std::uint32_t* pixels = target.row(tile.area.top()) + tile.area.left();
    const std::ptrdiff_t rowLength = target.rowLength();
    for (int y = 0; y < height; ++y, nearest += stride, pixels += rowLength) {
      for (std::uint64_t bits = marks[y]; bits != 0;) {
        const int x = __builtin_ctzll(bits);
        if (x <= lastWholeStep)
          eight.blend(nearest + x, pixels + x);
        else
          blendEdge(nearest, pixels, x);
        bits = x < 56 ? bits & (~0ull << (x + 8)) : 0;
      }
    }
    return;
  }
  for (int y = 0; y < height; ++y, nearest += stride) {
    std::uint32_t* pixels = target.row(tile.area.top() + y) + tile.area.left();
    MarkedSteps steps(tile.measured + static_cast<std::ptrdiff_t>(y) * tile.words, tile.words, 8);
    for (int x = 0; steps.next(x);) {
      if (x <= lastWholeStep)
        eight.blend(nearest + x, pixels + x);
      else
        blendEdge(nearest, pixels, x);
    }
  }
}

}  // namespace tessaly::raster::contour

#undef CONTOUR_INLINE
