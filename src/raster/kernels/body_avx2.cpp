// Rounded bodies, spans and coverage rows eight pixels at a time (built for
// AVX2 with FMA).

#include <immintrin.h>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "raster/RoundedBody.h"
#include "raster/Target.h"

namespace tessaly::raster::body {

namespace {

// x × by / 255 in each 16-bit lane, with Qt's rounding: (t + t / 256 + 128) / 256.
inline __m256i scale255(__m256i x, __m256i by) {
  x = _mm256_mullo_epi16(x, by);
  return _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_add_epi16(x, _mm256_srli_epi16(x, 8)), _mm256_set1_epi16(0x80)), 8);
}

// All bits set in the lanes below `count`, for masked loads and stores.
inline __m256i firstLanes(int count) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// Eight premultiplied pixels under a constant source of inverse alpha
// `inverseAlpha` (in every 16-bit lane).
inline __m256i sourceOver8(__m256i dst, __m256i source, __m256i inverseAlpha) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lo = scale255(_mm256_unpacklo_epi8(dst, zero), inverseAlpha);
  const __m256i hi = scale255(_mm256_unpackhi_epi8(dst, zero), inverseAlpha);
  return _mm256_add_epi8(_mm256_packus_epi16(lo, hi), source);
}

// A source scaled by the coverage of eight pixels, ready to blend: in the
// 16-bit lanes of pixels 0, 1 | 4, 5 (lo) and 2, 3 | 6, 7 (hi), as
// unpacklo/hi take them from the two halves.
struct CoveredSource {
  __m256i sourceLo, sourceHi, inverseLo, inverseHi;
};

// `wideSource` (the source's bytes in 16-bit lanes, four times) scaled by
// `cover` (0..255 in each 32-bit lane).
inline CoveredSource coveredSource(__m256i cover, __m256i wideSource) {
  const __m256i spreadLo = _mm256_setr_epi8(0, -1, 0, -1, 0, -1, 0, -1, 4, -1, 4, -1, 4, -1, 4, -1,  //
                                            0, -1, 0, -1, 0, -1, 0, -1, 4, -1, 4, -1, 4, -1, 4, -1);
  const __m256i spreadHi = _mm256_setr_epi8(8, -1, 8, -1, 8, -1, 8, -1, 12, -1, 12, -1, 12, -1, 12, -1,  //
                                            8, -1, 8, -1, 8, -1, 8, -1, 12, -1, 12, -1, 12, -1, 12, -1);
  const __m256i alphaWords = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15,  //
                                              6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
  const __m256i all = _mm256_set1_epi16(255);
  CoveredSource covered;
  covered.sourceLo = scale255(wideSource, _mm256_shuffle_epi8(cover, spreadLo));
  covered.sourceHi = scale255(wideSource, _mm256_shuffle_epi8(cover, spreadHi));
  covered.inverseLo = _mm256_sub_epi16(all, _mm256_shuffle_epi8(covered.sourceLo, alphaWords));
  covered.inverseHi = _mm256_sub_epi16(all, _mm256_shuffle_epi8(covered.sourceHi, alphaWords));
  return covered;
}

// Eight premultiplied pixels under a covered source: Qt's arithmetic, pixel
// for pixel.
inline __m256i coveredOver8(__m256i dst, const CoveredSource& covered) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lo =
      _mm256_add_epi16(scale255(_mm256_unpacklo_epi8(dst, zero), covered.inverseLo), covered.sourceLo);
  const __m256i hi =
      _mm256_add_epi16(scale255(_mm256_unpackhi_epi8(dst, zero), covered.inverseHi), covered.sourceHi);
  return _mm256_packus_epi16(lo, hi);
}

inline __m256i coverOver8(__m256i dst, __m256i cover, __m256i wideSource) {
  return coveredOver8(dst, coveredSource(cover, wideSource));
}

inline __m256i widen(std::uint32_t premultiplied) {
  return _mm256_cvtepu8_epi16(_mm_set1_epi32(static_cast<int>(premultiplied)));
}

// 1 / √x to about 1e-7: the estimate and one Newton step.
inline __m256 inverseSqrt(__m256 x) {
  const __m256 r = _mm256_rsqrt_ps(x);
  const __m256 halfXrr = _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), x), _mm256_mul_ps(r, r));
  return _mm256_mul_ps(r, _mm256_sub_ps(_mm256_set1_ps(1.5f), halfXrr));
}

inline __m256 select(__m256 mask, __m256 whenSet, __m256 otherwise) {
  return _mm256_blendv_ps(otherwise, whenSet, mask);
}

// The area of a pixel on the inner side of a straight edge `inside` px from
// its centre, the edge's normal (nx, ny) a unit vector: linear while the edge
// crosses two opposite sides, quadratic where it cuts a corner off. The
// reciprocals are estimates (relative error under 4e-4): the terms they scale
// are at most about 0.7, well under a level of coverage.
inline __m256 edgeArea(__m256 inside, __m256 nx, __m256 ny) {
  const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 ax = _mm256_and_ps(nx, absMask), ay = _mm256_and_ps(ny, absMask);
  const __m256 a = _mm256_max_ps(ax, ay), b = _mm256_min_ps(ax, ay);
  const __m256 half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
  const __m256 outer = _mm256_mul_ps(_mm256_add_ps(a, b), half);  // beyond ±outer: 0 or 1
  const __m256 inner = _mm256_mul_ps(_mm256_sub_ps(a, b), half);  // within ±inner: linear
  const __m256 overTwiceAb =
      _mm256_rcp_ps(_mm256_max_ps(_mm256_mul_ps(_mm256_add_ps(a, a), b), _mm256_set1_ps(1e-6f)));
  const __m256 linear = _mm256_fmadd_ps(inside, _mm256_rcp_ps(a), half);
  // The corner cut off (or left on) shrinks to nothing at ±outer, and stays so beyond.
  const __m256 fromFull = _mm256_max_ps(_mm256_sub_ps(outer, inside), zero);
  const __m256 fromEmpty = _mm256_max_ps(_mm256_add_ps(outer, inside), zero);
  const __m256 nearlyFull = _mm256_fnmadd_ps(_mm256_mul_ps(fromFull, fromFull), overTwiceAb, one);
  const __m256 nearlyEmpty = _mm256_mul_ps(_mm256_mul_ps(fromEmpty, fromEmpty), overTwiceAb);
  const __m256 area = select(_mm256_cmp_ps(inside, inner, _CMP_GT_OQ), nearlyFull, linear);
  return select(_mm256_cmp_ps(inside, _mm256_sub_ps(zero, inner), _CMP_LT_OQ), nearlyEmpty, area);
}

// The area of pixels at (dx, dy) from the centre of an arc inside the arc's
// tangent nearest to them. A circle's distance is exact; an ellipse of radii
// 1 / overRx, 1 / overRy takes the distance and normal from the first-order
// expansion of g = |(dx / rx, dy / ry)| (the slope's inverse square root is an
// estimate: it scales the small distance to the edge and the normal).
template <bool kCircle>
inline __m256 arcArea(__m256 dx, __m256 dy, __m256 radius, __m256 overRx, __m256 overRy) {
  const __m256 tiny = _mm256_set1_ps(1e-12f);
  if constexpr (kCircle) {
    const __m256 squared = _mm256_max_ps(_mm256_fmadd_ps(dx, dx, _mm256_mul_ps(dy, dy)), tiny);
    const __m256 overDistance = inverseSqrt(squared);
    return edgeArea(_mm256_fnmadd_ps(squared, overDistance, radius), _mm256_mul_ps(dx, overDistance),
                    _mm256_mul_ps(dy, overDistance));
  } else {
    const __m256 u = _mm256_mul_ps(dx, overRx), v = _mm256_mul_ps(dy, overRy);
    const __m256 gSquared = _mm256_max_ps(_mm256_fmadd_ps(u, u, _mm256_mul_ps(v, v)), tiny);
    const __m256 g = _mm256_mul_ps(gSquared, inverseSqrt(gSquared));
    const __m256 gx = _mm256_mul_ps(u, overRx), gy = _mm256_mul_ps(v, overRy);
    const __m256 overSlope =
        _mm256_rsqrt_ps(_mm256_max_ps(_mm256_fmadd_ps(gx, gx, _mm256_mul_ps(gy, gy)), tiny));
    const __m256 inside = _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), g), g), overSlope);
    return edgeArea(inside, _mm256_mul_ps(gx, overSlope), _mm256_mul_ps(gy, overSlope));
  }
}

// Coverage bytes (0..255, one per 32-bit lane) of `cover`.
inline __m256i coverBytes(__m256 cover) {
  cover = _mm256_min_ps(_mm256_max_ps(cover, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
  return _mm256_cvttps_epi32(_mm256_fmadd_ps(cover, _mm256_set1_ps(255.0f), _mm256_set1_ps(0.5f)));
}

// The body's horizontal geometry in floats, relative to its first column
// (small numbers keep float precision wherever the body lies).
struct Columns {
  __m256 left, right, cornerLeft, cornerRight, radius, overRx, overRy;
};

// What one row of a body needs: the part of the row inside the body, and in
// a corner row the arcs' vertical distance.
struct RowState {
  __m256 rowCover;
  __m256 arcDy;
  bool inCorner;
};

// The coverage of eight pixels from local column `x`: by the arc beside a
// corner, else by the overlap of the pixel with the body's rows and columns.
template <bool kCircle>
inline __m256i coverOfEight(int x, const Columns& c, const RowState& r) {
  const __m256 from =
      _mm256_add_ps(_mm256_set1_ps(static_cast<float>(x)), _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256 to = _mm256_add_ps(from, _mm256_set1_ps(1.0f));
  const __m256 columnCover = _mm256_sub_ps(_mm256_min_ps(to, c.right), _mm256_max_ps(from, c.left));
  __m256 cover = _mm256_min_ps(r.rowCover, columnCover);
  if (r.inCorner) {
    const __m256 centre = _mm256_add_ps(from, _mm256_set1_ps(0.5f));
    const __m256 leftArc = _mm256_cmp_ps(centre, c.cornerLeft, _CMP_LT_OQ);
    const __m256 rightArc = _mm256_cmp_ps(centre, c.cornerRight, _CMP_GT_OQ);
    const __m256 arcDx = _mm256_sub_ps(centre, select(leftArc, c.cornerLeft, c.cornerRight));
    const __m256 arc = arcArea<kCircle>(arcDx, r.arcDy, c.radius, c.overRx, c.overRy);
    cover = select(_mm256_or_ps(leftArc, rightArc), arc, cover);
  }
  return coverBytes(cover);
}

inline void spanRun(std::uint32_t* pixels, int count, std::uint32_t premultiplied, __m256i opaque) {
  const std::uint32_t alpha = premultiplied >> 24;
  if (alpha == 255) {
    std::fill(pixels, pixels + count, premultiplied);
    return;
  }
  const __m256i source = _mm256_set1_epi32(static_cast<int>(premultiplied));
  const __m256i inverseAlpha = _mm256_set1_epi16(static_cast<short>(255 - alpha));
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    auto* at = reinterpret_cast<__m256i*>(pixels + i);
    _mm256_storeu_si256(at,
                        _mm256_or_si256(sourceOver8(_mm256_loadu_si256(at), source, inverseAlpha), opaque));
  }
  if (i < count) {
    const __m256i mask = firstLanes(count - i);
    auto* at = reinterpret_cast<int*>(pixels + i);
    const __m256i out = sourceOver8(_mm256_maskload_epi32(at, mask), source, inverseAlpha);
    _mm256_maskstore_epi32(at, mask, _mm256_or_si256(out, opaque));
  }
}

inline __m256i opaqueBits(bool opaque) {
  return _mm256_set1_epi32(opaque ? static_cast<int>(0xff000000u) : 0);
}

// The source covered by the eight pixels from local column `x` of a row
// `width` pixels wide (nothing past it).
template <bool kCircle>
inline CoveredSource coveredGroup(int x, int width, const Columns& c, const RowState& r, __m256i wideSource) {
  const __m256i cover = _mm256_and_si256(coverOfEight<kCircle>(x, c, r), firstLanes(width - x));
  return coveredSource(cover, wideSource);
}

// Blends the covered source into the eight pixels from local column `x` of a
// row `width` pixels wide, of which `room` are in the row's buffer; the
// pixels past the width are written back unchanged.
inline void blendCovered(std::uint32_t* pixels, int x, int width, int room, const CoveredSource& covered,
                         __m256i opaque) {
  const __m256i inside = firstLanes(width - x);
  const __m256i opaqueInside = _mm256_and_si256(opaque, inside);
  if (x + 8 <= room) {
    auto* at = reinterpret_cast<__m256i*>(pixels + x);
    _mm256_storeu_si256(at, _mm256_or_si256(coveredOver8(_mm256_loadu_si256(at), covered), opaqueInside));
  } else {
    auto* at = reinterpret_cast<int*>(pixels + x);
    const __m256i out = coveredOver8(_mm256_maskload_epi32(at, inside), covered);
    _mm256_maskstore_epi32(at, inside, _mm256_or_si256(out, opaqueInside));
  }
}

// A row's groups of eight: covered ones before leadingEnd, constant ones
// from there to constantTo, covered ones after.
struct RowLayout {
  int leadingEnd, constantTo;
};

// The layout of a row `width` pixels wide whose constant coverage spans local
// columns spanFrom..spanTo.
inline RowLayout rowLayout(int spanFrom, int spanTo, int width) {
  spanFrom = std::max(0, spanFrom);
  spanTo = std::min(width - 1, spanTo);
  const int constantFrom = (spanFrom + 7) & ~7;
  const int constantTo = constantFrom + std::max(0, spanTo + 1 - constantFrom) / 8 * 8;
  return {std::min(constantFrom, width), constantTo};
}

template <bool kCircle>
void fillBody(const Target& target, const RoundedBody& b) {
  const bool rgb32 = target.format() == PixelFormat::rgb32;
  const __m256i wideSource = widen(b.source);
  const double origin = b.firstColumn;
  const Columns columns{_mm256_set1_ps(static_cast<float>(b.left - origin)),
                        _mm256_set1_ps(static_cast<float>(b.right - origin)),
                        _mm256_set1_ps(static_cast<float>(b.cornerLeft - origin)),
                        _mm256_set1_ps(static_cast<float>(b.cornerRight - origin)),
                        _mm256_set1_ps(b.rx),
                        _mm256_set1_ps(1.0f / b.rx),
                        _mm256_set1_ps(1.0f / b.ry)};
  const int width = b.lastColumn - b.firstColumn + 1;
  // Whole groups of eight may run past the body (covering nothing there) up
  // to the end of the row's buffer; past it the group is masked.
  const int room = target.rowLength() - b.firstColumn;
  // Rows wholly inside, away from the corners, share the coverage of their
  // first and last groups of eight.
  CoveredSource firstOfPlainRow{}, lastOfPlainRow{};
  bool plainRowKnown = false;
  const __m256i opaque = opaqueBits(rgb32);
  // Where the groups of constant coverage lie: the same in every corner row,
  // and in every row between them.
  const RowLayout cornerLayout = rowLayout(std::max(b.innerLeft, b.arcLeft) - b.firstColumn,
                                           std::min(b.innerRight, b.arcRight) - b.firstColumn, width);
  const RowLayout sideLayout = rowLayout(b.innerLeft - b.firstColumn, b.innerRight - b.firstColumn, width);
  for (int y = b.firstRow; y <= b.lastRow; ++y) {
    const double centreY = y + 0.5;
    const bool edgeRow = y == b.firstRow || y == b.lastRow;
    const double rowCover = edgeRow ? pixelOverlap(y, b.top, b.bottom) : 1.0;
    const bool inCorner = centreY < b.cornerTop || centreY > b.cornerBottom;
    const double arcY = centreY < b.cornerTop ? b.cornerTop : b.cornerBottom;
    const RowState state{_mm256_set1_ps(static_cast<float>(rowCover)),
                         _mm256_set1_ps(static_cast<float>(centreY - arcY)), inCorner};
    const RowLayout& layout = inCorner ? cornerLayout : sideLayout;
    const int leadingEnd = layout.leadingEnd, constantTo = layout.constantTo;
    const auto spanCover =
        edgeRow ? static_cast<std::uint32_t>(std::clamp(rowCover, 0.0, 1.0) * 255.0 + 0.5) : 255u;
    const bool plainRow = !inCorner && spanCover == 255;
    std::uint32_t* pixels = target.row(y) + b.firstColumn;

    // Groups before the constant ones (in a plain row, the first group only).
    int x = 0;
    if (plainRow && !plainRowKnown) {
      if (leadingEnd > 0) firstOfPlainRow = coveredGroup<kCircle>(0, width, columns, state, wideSource);
      if (constantTo < width)
        lastOfPlainRow = coveredGroup<kCircle>(constantTo, width, columns, state, wideSource);
      plainRowKnown = true;
    }
    for (; x < leadingEnd; x += 8)
      blendCovered(pixels, x, width, room,
                   plainRow ? firstOfPlainRow : coveredGroup<kCircle>(x, width, columns, state, wideSource),
                   opaque);
    // The constant groups.
    const std::uint32_t spanSource = spanCover == 255 ? b.source : byteMul(b.source, spanCover);
    const __m256i span = _mm256_or_si256(_mm256_set1_epi32(static_cast<int>(spanSource)), opaque);
    if (spanSource >> 24 == 255) {
      for (; x < constantTo; x += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + x), span);
    } else {
      const __m256i inverseAlpha = _mm256_set1_epi16(static_cast<short>(255 - (spanSource >> 24)));
      for (; x < constantTo; x += 8) {
        auto* at = reinterpret_cast<__m256i*>(pixels + x);
        _mm256_storeu_si256(at,
                            _mm256_or_si256(sourceOver8(_mm256_loadu_si256(at), span, inverseAlpha), opaque));
      }
    }
    // Groups after them (in a plain row, the last group only).
    for (; x < width; x += 8)
      blendCovered(pixels, x, width, room,
                   plainRow ? lastOfPlainRow : coveredGroup<kCircle>(x, width, columns, state, wideSource),
                   opaque);
  }
}

}  // namespace

void fillAvx2(const Target& target, const RoundedBody& body) {
  if (body.rx == body.ry)
    fillBody<true>(target, body);
  else
    fillBody<false>(target, body);
}

void blendSpanAvx2(std::uint32_t* pixels, int count, std::uint32_t premultiplied, bool opaque) {
  if (count > 0 && premultiplied != 0) spanRun(pixels, count, premultiplied, opaqueBits(opaque));
}

void blendCoverageAvx2(std::uint32_t* pixels, std::uint8_t* cover, int count, std::uint32_t premultiplied,
                       bool opaque) {
  const __m256i opaqueMask = opaqueBits(opaque);
  const __m256i wideSource = widen(premultiplied);
  for (int i = 0; i < count; i += 8) {
    const int valid = std::min(8, count - i);
    std::uint64_t eight = 0;
    std::memcpy(&eight, cover + i, static_cast<std::size_t>(valid));
    if (eight == 0) continue;
    std::memset(cover + i, 0, static_cast<std::size_t>(valid));
    const __m256i mask = firstLanes(valid);
    auto* at = reinterpret_cast<int*>(pixels + i);
    const __m256i bytes = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(eight)));
    const __m256i out = coverOver8(_mm256_maskload_epi32(at, mask), bytes, wideSource);
    _mm256_maskstore_epi32(at, mask, _mm256_or_si256(out, opaqueMask));
  }
}

}  // namespace tessaly::raster::body
