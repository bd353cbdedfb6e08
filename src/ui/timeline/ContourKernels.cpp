#include "ui/timeline/ContourKernels.h"

// GCC 12's AVX-512 intrinsics start from deliberately undefined registers,
// which it then reports as (maybe) uninitialized wherever they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#include <algorithm>

#include "raster/kernels/Sse2Coverage.h"

namespace tessaly::contour {

namespace {

// Every helper here is forced inline: called out of line from an AVX2
// kernel, its SSE2 code would run with the wide registers' upper halves in
// use, which costs dearly on each switch.
#define CONTOUR_INLINE [[gnu::always_inline]] inline

// floor and ceil of values well inside the int range, without a libm call.
CONTOUR_INLINE int floorToInt(float v) {
  const int i = static_cast<int>(v);
  return i - (v < static_cast<float>(i) ? 1 : 0);
}
CONTOUR_INLINE int ceilToInt(float v) {
  const int i = static_cast<int>(v);
  return i + (v > static_cast<float>(i) ? 1 : 0);
}

// A squared distance beyond any stroke's reach.
constexpr float kFarSquared = 1e30f;

// One segment in tile-relative pixels (the tile's top-left corner at 0, so
// pixel (x, y) has its centre at x + 0.5, y + 0.5), and the box of pixels
// whose centres may lie within reach of it, inside the tile.
struct Segment {
  float ax, ay, dx, dy;
  float inverseSquared;  // 1 / (dx² + dy²), or 0 for a point
  int left, right, top, bottom;
};

CONTOUR_INLINE bool segmentIn(const DistanceTile& tile, QPointF a, QPointF b, QPointF offset, float reach,
                              Segment& s) {
  s.ax = static_cast<float>(a.x() + offset.x() - tile.area.left());
  s.ay = static_cast<float>(a.y() + offset.y() - tile.area.top());
  s.dx = static_cast<float>(b.x() - a.x());
  s.dy = static_cast<float>(b.y() - a.y());
  const float squared = s.dx * s.dx + s.dy * s.dy;
  s.inverseSquared = squared > 0 ? 1.0f / squared : 0.0f;
  constexpr float kFar = 1e6f;
  const float low = -reach - 0.5f, high = reach - 0.5f;
  s.left = std::max(0, ceilToInt(std::max(std::min(s.ax, s.ax + s.dx) + low, -kFar)));
  s.right = std::min(tile.area.width() - 1, floorToInt(std::min(std::max(s.ax, s.ax + s.dx) + high, kFar)));
  s.top = std::max(0, ceilToInt(std::max(std::min(s.ay, s.ay + s.dy) + low, -kFar)));
  s.bottom = std::min(tile.area.height() - 1, floorToInt(std::min(std::max(s.ay, s.ay + s.dy) + high, kFar)));
  return s.left <= s.right && s.top <= s.bottom;
}

// Bits from..to (0..63) of a word.
CONTOUR_INLINE std::uint64_t bitRange(int from, int to) {
  return (~0ull >> (63 - to)) & (~0ull << from);
}

// Sets the bits of columns left..right (of a segment's box) on a row of
// marks; `oneWord` holds those bits when the row is one word long.
CONTOUR_INLINE void markColumns(std::uint64_t* row, int words, std::uint64_t oneWord, int left, int right) {
  if (words == 1) {
    row[0] |= oneWord;
    return;
  }
  for (int word = left / 64; word <= right / 64; ++word)
    row[word] |= bitRange(std::max(left - word * 64, 0), std::min(right - word * 64, 63));
}

// The columns to blend on one row, in steps of `lanes` columns each starting
// at the first marked column the steps before did not reach.
class MarkedSteps {
 public:
  CONTOUR_INLINE MarkedSteps(const std::uint64_t* words, int count, int lanes)
      : words_(words), count_(count), lanes_(lanes), bits_(words[0]) {}

  CONTOUR_INLINE bool next(int& column) {
    while (bits_ == 0) {
      if (++word_ >= count_) return false;
      bits_ = words_[word_];
      dropReached();
    }
    column = word_ * 64 + __builtin_ctzll(bits_);
    reached_ = column + lanes_;
    dropReached();
    return true;
  }

 private:
  CONTOUR_INLINE void dropReached() {
    const int skip = reached_ - word_ * 64;
    if (skip > 0) bits_ = skip >= 64 ? 0 : bits_ & (~0ull << skip);
  }

  const std::uint64_t* words_;
  int count_, lanes_;
  int word_ = 0, reached_ = 0;
  std::uint64_t bits_;
};

// Blends four columns from `x` of a tile row (`nearest` its distances,
// `pixels` its first pixel) with Qt's arithmetic; pixels past the tile's
// width are left alone, and stored back one by one past `lastWholeStep`.
CONTOUR_INLINE void blendFourColumns(const float* nearest, std::uint32_t* pixels, int x, int width,
                                     int lastWholeStep, const RasterTarget& target, float reach,
                                     std::uint32_t source, __m128i wideSource, __m128i opaque) {
  const int valid = std::min(4, width - x);
  const std::uint32_t cover = raster::coverage::packBytes(
      raster::coverage::bytesFromDistances(_mm_sqrt_ps(_mm_loadu_ps(nearest + x)), reach, valid));
  // Blended even with no coverage (leaving the pixels as they were): a
  // branch on it would be mispredicted often along a jagged line.
  if (x <= lastWholeStep) {
    auto* at = reinterpret_cast<__m128i*>(pixels + x);
    _mm_storeu_si128(
        at, _mm_or_si128(raster::coverage::blendFour(_mm_loadu_si128(at), cover, wideSource), opaque));
    return;
  }
  for (int lane = 0; lane < valid; ++lane)
    target.blendPixel(pixels + x + lane, source, static_cast<std::uint8_t>(cover >> (8 * lane)));
}

CONTOUR_INLINE __m128i opaqueBits(const RasterTarget& target) {
  return _mm_set1_epi32(target.format() == QImage::Format_RGB32 ? static_cast<int>(0xff000000u) : 0);
}

}  // namespace

void measurePolylineSse2(const DistanceTile& tile, const QPointF* points, int count, QPointF offset,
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

namespace {

// Up to eight consecutive segments, set up side by side (see Segment).
struct SegmentBatch {
  alignas(32) float ax[8], ay[8], dx[8], dy[8], inverseSquared[8];
  alignas(32) int left[8], right[8], top[8], bottom[8];
};

// Coordinates kept within ±10⁶ px, well inside the int range.
__attribute__((target("avx2,fma"))) CONTOUR_INLINE __m256 withinReason(__m256 v) {
  return _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(-1e6f)), _mm256_set1_ps(1e6f));
}

// The first pixel whose centre lies at or past `from` + `low`, from 0 on.
__attribute__((target("avx2,fma"))) CONTOUR_INLINE __m256i firstPixel(__m256 from, __m256 low) {
  return _mm256_max_epi32(_mm256_setzero_si256(),
                          _mm256_cvtps_epi32(_mm256_ceil_ps(withinReason(_mm256_add_ps(from, low)))));
}

// The last pixel whose centre lies at or before `to` + `high`, up to `last`.
__attribute__((target("avx2,fma"))) CONTOUR_INLINE __m256i lastPixel(__m256 to, __m256 high, __m256i last) {
  return _mm256_min_epi32(last, _mm256_cvtps_epi32(_mm256_floor_ps(withinReason(_mm256_add_ps(to, high)))));
}

// Sets up the segments from points[first] on (at most eight, `count` points
// in all) in `batch`; answers how many.
__attribute__((target("avx2,fma"))) CONTOUR_INLINE int setUpBatch(const DistanceTile& tile,
                                                                  const QPointF* points, int first, int count,
                                                                  QPointF offset, float reach,
                                                                  SegmentBatch& batch) {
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

__attribute__((target("avx2,fma"))) void measurePolylineAvx2(const DistanceTile& tile, const QPointF* points,
                                                             int count, QPointF offset, float reach) {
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

void blendTileSse2(const DistanceTile& tile, const RasterTarget& target, float reach, std::uint32_t source) {
  const __m128i wideSource = raster::coverage::widenSource(source), opaque = opaqueBits(target);
  const int width = tile.area.width();
  // Straight ARGB32 pixels are blended one by one.
  const int lastWholeStep = target.format() == QImage::Format_ARGB32 ? -1 : tile.lastWritable - 3;
  for (int y = 0; y < tile.area.height(); ++y) {
    const float* nearest = tile.nearest + static_cast<std::ptrdiff_t>(y) * tile.stride;
    std::uint32_t* pixels = target.row(tile.area.top() + y) + tile.area.left();
    MarkedSteps steps(tile.measured + static_cast<std::ptrdiff_t>(y) * tile.words, tile.words, 4);
    for (int x = 0; steps.next(x);)
      blendFourColumns(nearest, pixels, x, width, lastWholeStep, target, reach, source, wideSource, opaque);
  }
}

namespace {

// Eight pixels at a time on 16-bit lanes: out = dst + c·(src − α·dst), with
// c the coverage and α the source's alpha as fractions of 1 (Q15, so that
// _mm256_mulhrs_epi16 multiplies and rounds in one step).
class EightPixelBlend {
 public:
  __attribute__((target("avx2,fma"))) CONTOUR_INLINE EightPixelBlend(const RasterTarget& target, float reach,
                                                                     std::uint32_t source)
      : source16_(_mm256_broadcastsi128_si256(raster::coverage::widenSource(source))),
        alphaQ15_(_mm256_set1_epi16(
            static_cast<short>(std::min(32767, (static_cast<int>(source >> 24) * 32768 + 127) / 255)))),
        opaque_(_mm256_broadcastsi128_si256(opaqueBits(target))),
        reach_(_mm256_set1_ps(reach)) {}

  // The eight pixels from `pixels` under the coverage of the squared distances from `nearest`.
  __attribute__((target("avx2,fma"))) CONTOUR_INLINE void blend(const float* nearest,
                                                                std::uint32_t* pixels) const {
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

__attribute__((target("avx2,fma"))) void blendTileAvx2(const DistanceTile& tile, const RasterTarget& target,
                                                       float reach, std::uint32_t source) {
  const EightPixelBlend eight(target, reach, source);
  const __m128i wideSource = raster::coverage::widenSource(source), opaque = opaqueBits(target);
  const int width = tile.area.width(), height = tile.area.height();
  const std::ptrdiff_t stride = tile.stride;
  const int lastWholeStep = tile.lastWritable - 7, lastWholeFour = tile.lastWritable - 3;
  const auto blendEdge = [&](const float* nearest, std::uint32_t* pixels, int x)
      __attribute__((target("avx2,fma"), always_inline)) {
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

// The AVX-512 kernels: sixteen lanes a step, ragged ends masked.
#define CONTOUR_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx2,fma")))

namespace {

// The first `count` of sixteen lanes (all of them from 16 on, none below 1).
CONTOUR_AVX512 CONTOUR_INLINE __mmask16 firstLanes(int count) {
  return static_cast<__mmask16>(0xffffu >> (16 - std::clamp(count, 0, 16)));
}

// Up to sixteen consecutive segments, set up side by side: the box of
// pixels within reach of each (see Segment) and what its rows start from,
// in tile-relative pixels.
struct WideSegmentBatch {
  alignas(64) float dx[16], dy[16];
  alignas(64) float alongX[16], alongY[16];  // dx / |d|², dy / |d|² (0 for a point)
  alignas(64) float firstColumn[16];         // the box's left column less a's x
  alignas(64) float firstRy[16];             // the centre of the box's top row less a's y
  alignas(64) float firstRyAlong[16];        // firstRy · alongY
  alignas(64) int left[16], right[16], top[16], bottom[16];
  alignas(64) int start[16];               // the box's first distance in the tile: top · stride + left
  alignas(64) std::uint64_t rowMarks[16];  // the box's columns as one word of marks (tiles ≤ 64 wide)
};

// The first pixel whose centre lies at or past `from` + `low`, from 0 on.
CONTOUR_AVX512 CONTOUR_INLINE __m512i firstPixel16(__m512 from, __m512 low) {
  const __m512 v =
      _mm512_min_ps(_mm512_max_ps(_mm512_add_ps(from, low), _mm512_set1_ps(-1e6f)), _mm512_set1_ps(1e6f));
  return _mm512_max_epi32(_mm512_setzero_si512(),
                          _mm512_cvt_roundps_epi32(v, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC));
}

// The last pixel whose centre lies at or before `to` + `high`, up to `last`.
CONTOUR_AVX512 CONTOUR_INLINE __m512i lastPixel16(__m512 to, __m512 high, __m512i last) {
  const __m512 v =
      _mm512_min_ps(_mm512_max_ps(_mm512_add_ps(to, high), _mm512_set1_ps(-1e6f)), _mm512_set1_ps(1e6f));
  return _mm512_min_epi32(last, _mm512_cvt_roundps_epi32(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
}

// The first `count` of eight lanes (all of them from 8 on, none below 1).
CONTOUR_AVX512 CONTOUR_INLINE __mmask8 firstOfEight(int count) {
  return static_cast<__mmask8>(0xffu >> (8 - std::clamp(count, 0, 8)));
}

// Four points from `raw` (x and y of each, doubles; `values` of them left to
// read) moved by `origin`, as floats: x0 y0 x1 y1 …
CONTOUR_AVX512 CONTOUR_INLINE __m256 fourPoints(const double* raw, int values, __m512d origin) {
  return _mm512_cvtpd_ps(_mm512_add_pd(_mm512_maskz_loadu_pd(firstOfEight(values), raw), origin));
}

// The columns left..right as a word of marks, for each of eight boxes.
CONTOUR_AVX512 CONTOUR_INLINE __m512i rowMarks(__m256i left, __m256i right) {
  const __m512i all = _mm512_set1_epi64(-1);
  const __m512i fromLeft = _mm512_sllv_epi64(all, _mm512_cvtepi32_epi64(left));
  const __m512i toRight =
      _mm512_srlv_epi64(all, _mm512_cvtepi32_epi64(_mm256_sub_epi32(_mm256_set1_epi32(63), right)));
  return _mm512_and_si512(fromLeft, toRight);
}

// Sets up the segments from points[first] on (at most sixteen, `count`
// points in all) in `batch`; answers how many.
CONTOUR_AVX512 CONTOUR_INLINE int setUpWideBatch(const DistanceTile& tile, const QPointF* points, int first,
                                                 int count, QPointF offset, float reach,
                                                 WideSegmentBatch& batch) {
  static_assert(sizeof(QPointF) == 2 * sizeof(double), "a point is its x and y");
  const int segments = std::min(16, count - 1 - first);
  // The points in tile-relative pixels; the last one repeated past the end.
  const double originX = offset.x() - tile.area.left(), originY = offset.y() - tile.area.top();
  const __m512d origin =
      _mm512_setr_pd(originX, originY, originX, originY, originX, originY, originX, originY);
  const auto* raw = reinterpret_cast<const double*>(points + first);
  const int values = 2 * (segments + 1);
  const __m512 firstEight = _mm512_insertf32x8(_mm512_castps256_ps512(fourPoints(raw, values, origin)),
                                               fourPoints(raw + 8, values - 8, origin), 1);
  const __m512 nextEight =
      _mm512_insertf32x8(_mm512_castps256_ps512(fourPoints(raw + 16, values - 16, origin)),
                         fourPoints(raw + 24, values - 24, origin), 1);
  const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odds = _mm512_add_epi32(evens, _mm512_set1_epi32(1));
  const __m512 lastX = _mm512_set1_ps(static_cast<float>(points[first + segments].x() + originX));
  const __m512 lastY = _mm512_set1_ps(static_cast<float>(points[first + segments].y() + originY));
  const auto pastLast = static_cast<__mmask16>(~firstLanes(segments + 1));
  const __m512 ax = _mm512_mask_mov_ps(_mm512_permutex2var_ps(firstEight, evens, nextEight), pastLast, lastX);
  const __m512 ay = _mm512_mask_mov_ps(_mm512_permutex2var_ps(firstEight, odds, nextEight), pastLast, lastY);
  const __m512i nextPoint = _mm512_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  const __m512 bx = _mm512_permutex2var_ps(ax, nextPoint, lastX),
               by = _mm512_permutex2var_ps(ay, nextPoint, lastY);
  const __m512 dx = _mm512_sub_ps(bx, ax), dy = _mm512_sub_ps(by, ay);
  const __m512 squared = _mm512_fmadd_ps(dx, dx, _mm512_mul_ps(dy, dy));
  const __mmask16 length = _mm512_cmp_ps_mask(squared, _mm512_setzero_ps(), _CMP_GT_OQ);
  const __m512 inverse = _mm512_maskz_div_ps(length, _mm512_set1_ps(1.0f), squared);
  _mm512_store_ps(batch.dx, dx);
  _mm512_store_ps(batch.dy, dy);
  const __m512 alongY = _mm512_mul_ps(dy, inverse);
  _mm512_store_ps(batch.alongX, _mm512_mul_ps(dx, inverse));
  _mm512_store_ps(batch.alongY, alongY);
  // The pixels whose centres lie within reach of the segment's box, inside the tile.
  const __m512 low = _mm512_set1_ps(-reach - 0.5f), high = _mm512_set1_ps(reach - 0.5f);
  const __m512i left = firstPixel16(_mm512_min_ps(ax, bx), low);
  const __m512i right = lastPixel16(_mm512_max_ps(ax, bx), high, _mm512_set1_epi32(tile.area.width() - 1));
  const __m512i top = firstPixel16(_mm512_min_ps(ay, by), low);
  _mm512_store_si512(batch.left, left);
  _mm512_store_si512(batch.right, right);
  _mm512_store_si512(batch.top, top);
  _mm512_store_si512(batch.bottom,
                     lastPixel16(_mm512_max_ps(ay, by), high, _mm512_set1_epi32(tile.area.height() - 1)));
  _mm512_store_ps(batch.firstColumn, _mm512_sub_ps(_mm512_cvtepi32_ps(left), ax));
  const __m512 firstRy = _mm512_sub_ps(_mm512_add_ps(_mm512_cvtepi32_ps(top), _mm512_set1_ps(0.5f)), ay);
  _mm512_store_ps(batch.firstRy, firstRy);
  _mm512_store_ps(batch.firstRyAlong, _mm512_mul_ps(firstRy, alongY));
  _mm512_store_si512(batch.start,
                     _mm512_add_epi32(_mm512_mullo_epi32(top, _mm512_set1_epi32(tile.stride)), left));
  _mm512_store_si512(batch.rowMarks, rowMarks(_mm512_castsi512_si256(left), _mm512_castsi512_si256(right)));
  _mm512_store_si512(batch.rowMarks + 8,
                     rowMarks(_mm512_extracti64x4_epi64(left, 1), _mm512_extracti64x4_epi64(right, 1)));
  return segments;
}

// Fills the tile's distances with kFarSquared and clears its marks.
CONTOUR_AVX512 CONTOUR_INLINE void clearTile(const DistanceTile& tile) {
  const std::ptrdiff_t floats = static_cast<std::ptrdiff_t>(tile.area.height()) * tile.stride;
  const __m512 far = _mm512_set1_ps(kFarSquared);
  float* const nearest = tile.nearest;
  std::ptrdiff_t at = 0;
  for (; at + 16 <= floats; at += 16) _mm512_storeu_ps(nearest + at, far);
  if (at < floats) _mm512_mask_storeu_ps(nearest + at, firstLanes(static_cast<int>(floats - at)), far);
  const std::ptrdiff_t words = static_cast<std::ptrdiff_t>(tile.area.height()) * tile.words;
  std::uint64_t* const marks = tile.measured;
  for (at = 0; at + 8 <= words; at += 8) _mm512_storeu_si512(marks + at, _mm512_setzero_si512());
  if (at < words)
    _mm512_mask_storeu_epi64(marks + at, firstOfEight(static_cast<int>(words - at)), _mm512_setzero_si512());
}

}  // namespace

CONTOUR_AVX512 void measurePolylineAvx512(const DistanceTile& tile, const QPointF* points, int count,
                                          QPointF offset, float reach) {
  clearTile(tile);
  const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f), two = _mm512_set1_ps(2.0f);
  // Lanes 0..7 and 8..15: the same eight columns on two rows.
  const __m512 pairCentres = _mm512_setr_ps(0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f, 0.5f, 1.5f, 2.5f,
                                            3.5f, 4.5f, 5.5f, 6.5f, 7.5f);
  const __m512 pairRows = _mm512_setr_ps(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
  const __m512 centres = _mm512_setr_ps(0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f, 8.5f, 9.5f, 10.5f,
                                        11.5f, 12.5f, 13.5f, 14.5f, 15.5f);
  // Copied: the compiler cannot tell the tile's fields from the buffers written.
  const std::ptrdiff_t stride = tile.stride, words = tile.words;
  float* const tileNearest = tile.nearest;
  std::uint64_t* const tileMarks = tile.measured;
  WideSegmentBatch batch;
  for (int first = 0; first < count - 1; first += 16) {
    const int segments = setUpWideBatch(tile, points, first, count, offset, reach, batch);
    for (int k = 0; k < segments; ++k) {
      const int left = batch.left[k], right = batch.right[k], top = batch.top[k], bottom = batch.bottom[k];
      if (left > right || top > bottom) continue;
      const __m512 vdx = _mm512_set1_ps(batch.dx[k]), vdy = _mm512_set1_ps(batch.dy[k]);
      const __m512 alongX = _mm512_set1_ps(batch.alongX[k]), alongStep = _mm512_set1_ps(batch.alongY[k]);
      // Relative to a: the top row's centre, and how far along the segment it projects.
      const float firstRy = batch.firstRy[k];
      const __m512 firstRyAlong = _mm512_set1_ps(batch.firstRyAlong[k]);
      const __m512 firstColumn = _mm512_set1_ps(batch.firstColumn[k]);
      const std::uint64_t oneWord = words == 1 ? batch.rowMarks[k] : 0;
      float* nearest = tileNearest + batch.start[k];
      std::uint64_t* marks = tileMarks + top * words;
      if (right - left < 8 && words == 1) {  // one step a row (a contour's segments): two rows a step
        const __m512 rx = _mm512_add_ps(pairCentres, firstColumn);
        const __m512 rxAlong = _mm512_mul_ps(rx, alongX);
        __m512 ry = _mm512_add_ps(_mm512_set1_ps(firstRy), pairRows);
        __m512 ryAlong = _mm512_fmadd_ps(pairRows, alongStep, firstRyAlong);
        const __m512 twoRowsAlong = _mm512_add_ps(alongStep, alongStep);
        int y = top;
        for (; y < bottom; y += 2) {
          marks[0] |= oneWord;
          marks[1] |= oneWord;
          const __m512 along = _mm512_min_ps(_mm512_max_ps(_mm512_add_ps(rxAlong, ryAlong), zero), one);
          const __m512 ex = _mm512_fnmadd_ps(along, vdx, rx), ey = _mm512_fnmadd_ps(along, vdy, ry);
          const __m512 distance = _mm512_fmadd_ps(ex, ex, _mm512_mul_ps(ey, ey));
          const __m512 before = _mm512_insertf32x8(_mm512_castps256_ps512(_mm256_loadu_ps(nearest)),
                                                   _mm256_loadu_ps(nearest + stride), 1);
          const __m512 lowered = _mm512_min_ps(before, distance);
          _mm256_storeu_ps(nearest, _mm512_castps512_ps256(lowered));
          _mm256_storeu_ps(nearest + stride, _mm512_extractf32x8_ps(lowered, 1));
          nearest += 2 * stride;
          marks += 2;
          ry = _mm512_add_ps(ry, two);
          ryAlong = _mm512_add_ps(ryAlong, twoRowsAlong);
        }
        if (y == bottom) {  // an odd row left: the lower eight lanes
          *marks |= oneWord;
          const __m256 along = _mm256_min_ps(
              _mm256_max_ps(_mm256_add_ps(_mm512_castps512_ps256(rxAlong), _mm512_castps512_ps256(ryAlong)),
                            _mm256_setzero_ps()),
              _mm256_set1_ps(1.0f));
          const __m256 ex = _mm256_fnmadd_ps(along, _mm512_castps512_ps256(vdx), _mm512_castps512_ps256(rx));
          const __m256 ey = _mm256_fnmadd_ps(along, _mm512_castps512_ps256(vdy), _mm512_castps512_ps256(ry));
          const __m256 distance = _mm256_fmadd_ps(ex, ex, _mm256_mul_ps(ey, ey));
          _mm256_storeu_ps(nearest, _mm256_min_ps(_mm256_loadu_ps(nearest), distance));
        }
        continue;
      }
      const __m512 rx = _mm512_add_ps(centres, firstColumn);
      __m512 ry = _mm512_set1_ps(firstRy), ryAlong = firstRyAlong;
      const int columns = right - left + 1;
      for (int y = top; y <= bottom; ++y) {
        markColumns(marks, static_cast<int>(words), oneWord, left, right);
        for (int x = 0; x < columns; x += 16) {
          const __mmask16 lanes = firstLanes(columns - x);
          const __m512 stepRx = _mm512_add_ps(rx, _mm512_set1_ps(static_cast<float>(x)));
          const __m512 along =
              _mm512_min_ps(_mm512_max_ps(_mm512_fmadd_ps(stepRx, alongX, ryAlong), zero), one);
          const __m512 ex = _mm512_fnmadd_ps(along, vdx, stepRx), ey = _mm512_fnmadd_ps(along, vdy, ry);
          const __m512 distance = _mm512_fmadd_ps(ex, ex, _mm512_mul_ps(ey, ey));
          _mm512_mask_storeu_ps(nearest + x, lanes,
                                _mm512_min_ps(_mm512_maskz_loadu_ps(lanes, nearest + x), distance));
        }
        nearest += stride;
        marks += words;
        ry = _mm512_add_ps(ry, one);
        ryAlong = _mm512_add_ps(ryAlong, alongStep);
      }
    }
  }
}

namespace {

// Sixteen pixels at a time, with EightPixelBlend's arithmetic; only the
// lanes of a mask are read and written.
class SixteenPixelBlend {
 public:
  CONTOUR_AVX512 CONTOUR_INLINE SixteenPixelBlend(const RasterTarget& target, float reach,
                                                  std::uint32_t source)
      : source16_(_mm512_broadcast_i32x4(raster::coverage::widenSource(source))),
        alphaQ15_(_mm512_set1_epi16(
            static_cast<short>(std::min(32767, (static_cast<int>(source >> 24) * 32768 + 127) / 255)))),
        opaque_(_mm512_broadcast_i32x4(opaqueBits(target))),
        reach_(_mm512_set1_ps(reach)) {}

  // The pixels from `pixels` in `lanes` under the coverage of the squared
  // distances from `nearest`.
  CONTOUR_AVX512 CONTOUR_INLINE void blend(const float* nearest, std::uint32_t* pixels,
                                           __mmask16 lanes) const {
    const __m512 distance = _mm512_sqrt_ps(_mm512_maskz_loadu_ps(lanes, nearest));
    const __m512 cover = _mm512_min_ps(_mm512_max_ps(_mm512_sub_ps(reach_, distance), _mm512_setzero_ps()),
                                       _mm512_set1_ps(1.0f));
    const __m512i coverQ15 = _mm512_cvtps_epi32(_mm512_mul_ps(cover, _mm512_set1_ps(32767.0f)));
    // Each pixel's 32-bit coverage spread over its four 16-bit channels, as
    // unpacking the pixels gives them (in each 128-bit lane: pixels 0, 1 and 2, 3).
    const __m512i spreadLow =
        _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5));
    const __m512i spreadHigh =
        _mm512_broadcast_i32x4(_mm_setr_epi8(8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13));
    const __m512i dst = _mm512_maskz_loadu_epi32(lanes, pixels), zero8 = _mm512_setzero_si512();
    const __m512i low = _mm512_unpacklo_epi8(dst, zero8), high = _mm512_unpackhi_epi8(dst, zero8);
    const __m512i towardLow = _mm512_sub_epi16(source16_, _mm512_mulhrs_epi16(low, alphaQ15_));
    const __m512i towardHigh = _mm512_sub_epi16(source16_, _mm512_mulhrs_epi16(high, alphaQ15_));
    const __m512i outLow =
        _mm512_add_epi16(low, _mm512_mulhrs_epi16(towardLow, _mm512_shuffle_epi8(coverQ15, spreadLow)));
    const __m512i outHigh =
        _mm512_add_epi16(high, _mm512_mulhrs_epi16(towardHigh, _mm512_shuffle_epi8(coverQ15, spreadHigh)));
    _mm512_mask_storeu_epi32(pixels, lanes, _mm512_or_si512(_mm512_packus_epi16(outLow, outHigh), opaque_));
  }

 private:
  __m512i source16_, alphaQ15_, opaque_;
  __m512 reach_;
};

// The sixteen marks from column `column` of a row of marks (with a word to
// spare past the row).
CONTOUR_INLINE __mmask16 marksFrom(const std::uint64_t* row, int column) {
  const int word = column / 64, shift = column % 64;
  std::uint64_t bits = row[word] >> shift;
  if (shift > 48) bits |= row[word + 1] << (64 - shift);
  return static_cast<__mmask16>(bits);
}

}  // namespace

CONTOUR_AVX512 void blendTileAvx512(const DistanceTile& tile, const RasterTarget& target, float reach,
                                    std::uint32_t source) {
  const SixteenPixelBlend sixteen(target, reach, source);
  const int height = tile.area.height();
  const std::ptrdiff_t stride = tile.stride;
  const float* nearest = tile.nearest;
  if (tile.words == 1) {  // a tile up to 64 columns wide (a note's contour): one word of marks a row
    // Copied: the compiler cannot tell the tile's and target's fields from the pixels written.
    const std::uint64_t* const marks = tile.measured;
    std::uint32_t* pixels = target.row(tile.area.top()) + tile.area.left();
    const std::ptrdiff_t rowLength = target.rowLength();
    for (int y = 0; y < height; ++y, nearest += stride, pixels += rowLength) {
      for (std::uint64_t bits = marks[y]; bits != 0;) {
        const int x = __builtin_ctzll(bits);
        sixteen.blend(nearest + x, pixels + x, static_cast<__mmask16>(bits >> x));
        bits = x < 48 ? bits & (~0ull << (x + 16)) : 0;
      }
    }
    return;
  }
  for (int y = 0; y < height; ++y, nearest += stride) {
    std::uint32_t* pixels = target.row(tile.area.top() + y) + tile.area.left();
    const std::uint64_t* marks = tile.measured + static_cast<std::ptrdiff_t>(y) * tile.words;
    MarkedSteps steps(marks, tile.words, 16);
    for (int x = 0; steps.next(x);) sixteen.blend(nearest + x, pixels + x, marksFrom(marks, x));
  }
}

#undef CONTOUR_AVX512

}  // namespace tessaly::contour

#undef CONTOUR_INLINE
