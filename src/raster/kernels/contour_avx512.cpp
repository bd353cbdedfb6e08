// The contour kernels sixteen lanes a step, ragged ends masked (built for
// AVX-512 F, BW, VL and DQ with AVX2 and FMA). GCC 12's AVX-512 intrinsics
// start from deliberately undefined registers, which it then reports as
// (maybe) uninitialized wherever they are inlined: hence the pragmas.

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#include <algorithm>

#include "raster/kernels/ContourShared.h"

namespace tessaly::raster::contour {

namespace {

// The first `count` of sixteen lanes (all of them from 16 on, none below 1).
CONTOUR_INLINE __mmask16 firstLanes(int count) {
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
CONTOUR_INLINE __m512i firstPixel16(__m512 from, __m512 low) {
  const __m512 v =
      _mm512_min_ps(_mm512_max_ps(_mm512_add_ps(from, low), _mm512_set1_ps(-1e6f)), _mm512_set1_ps(1e6f));
  return _mm512_max_epi32(_mm512_setzero_si512(),
                          _mm512_cvt_roundps_epi32(v, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC));
}

// The last pixel whose centre lies at or before `to` + `high`, up to `last`.
CONTOUR_INLINE __m512i lastPixel16(__m512 to, __m512 high, __m512i last) {
  const __m512 v =
      _mm512_min_ps(_mm512_max_ps(_mm512_add_ps(to, high), _mm512_set1_ps(-1e6f)), _mm512_set1_ps(1e6f));
  return _mm512_min_epi32(last, _mm512_cvt_roundps_epi32(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
}

// The first `count` of eight lanes (all of them from 8 on, none below 1).
CONTOUR_INLINE __mmask8 firstOfEight(int count) {
  return static_cast<__mmask8>(0xffu >> (8 - std::clamp(count, 0, 8)));
}

// Four points from `raw` (x and y of each, doubles; `values` of them left to
// read) moved by `origin`, as floats: x0 y0 x1 y1 …
CONTOUR_INLINE __m256 fourPoints(const double* raw, int values, __m512d origin) {
  return _mm512_cvtpd_ps(_mm512_add_pd(_mm512_maskz_loadu_pd(firstOfEight(values), raw), origin));
}

// The columns left..right as a word of marks, for each of eight boxes.
CONTOUR_INLINE __m512i rowMarks(__m256i left, __m256i right) {
  const __m512i all = _mm512_set1_epi64(-1);
  const __m512i fromLeft = _mm512_sllv_epi64(all, _mm512_cvtepi32_epi64(left));
  const __m512i toRight =
      _mm512_srlv_epi64(all, _mm512_cvtepi32_epi64(_mm256_sub_epi32(_mm256_set1_epi32(63), right)));
  return _mm512_and_si512(fromLeft, toRight);
}

// Sets up the segments from points[first] on (at most sixteen, `count`
// points in all) in `batch`; answers how many.
CONTOUR_INLINE int setUpWideBatch(const DistanceTile& tile, const Point* points, int first, int count,
                                  Point offset, float reach, WideSegmentBatch& batch) {
  static_assert(sizeof(Point) == 2 * sizeof(double), "a point is its x and y");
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
CONTOUR_INLINE void clearTile(const DistanceTile& tile) {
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

void measurePolylineAvx512(const DistanceTile& tile, const Point* points, int count, Point offset,
                           float reach) {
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
  CONTOUR_INLINE SixteenPixelBlend(const Target& target, float reach, std::uint32_t source)
      : source16_(_mm512_broadcast_i32x4(coverage::widenSource(source))),
        alphaQ15_(_mm512_set1_epi16(
            static_cast<short>(std::min(32767, (static_cast<int>(source >> 24) * 32768 + 127) / 255)))),
        opaque_(_mm512_broadcast_i32x4(opaqueBits(target))),
        reach_(_mm512_set1_ps(reach)) {}

  // The pixels from `pixels` in `lanes` under the coverage of the squared
  // distances from `nearest`.
  CONTOUR_INLINE void blend(const float* nearest, std::uint32_t* pixels, __mmask16 lanes) const {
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

void blendTileAvx512(const DistanceTile& tile, const Target& target, float reach, std::uint32_t source) {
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

}  // namespace tessaly::raster::contour

#undef CONTOUR_INLINE
