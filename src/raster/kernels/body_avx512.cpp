// Rounded bodies sixteen pixels at a time, masked at the ends (built for
// AVX-512 F, BW, VL and DQ with AVX2 and FMA).

// GCC 12's AVX-512 intrinsics start from deliberately undefined registers,
// which it then reports as (maybe) uninitialized wherever they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#include <algorithm>
#include <cstring>

#include "raster/RoundedBody.h"
#include "raster/Target.h"

// Helpers are forced inline: called out of line, plain x86-64 code would run
// with the wide registers' upper halves in use, which costs on each switch.
#define BODY_INLINE [[gnu::always_inline]] inline

namespace tessaly::raster::body {

namespace {

// The lanes below `count` (0..16 and beyond) of a group of sixteen.
BODY_INLINE __mmask16 firstLanes16(int count) {
  return static_cast<__mmask16>((1u << std::clamp(count, 0, 16)) - 1u);
}

// x × by / 255 in each 16-bit lane, with Qt's rounding: (t + t / 256 + 128) / 256.
BODY_INLINE __m512i scale255(__m512i x, __m512i by) {
  x = _mm512_mullo_epi16(x, by);
  return _mm512_srli_epi16(
      _mm512_add_epi16(_mm512_add_epi16(x, _mm512_srli_epi16(x, 8)), _mm512_set1_epi16(0x80)), 8);
}

// Sixteen premultiplied pixels under a constant source of inverse alpha
// `inverseAlpha` (in every 16-bit lane).
BODY_INLINE __m512i sourceOver16(__m512i dst, __m512i source, __m512i inverseAlpha) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i lo = scale255(_mm512_unpacklo_epi8(dst, zero), inverseAlpha);
  const __m512i hi = scale255(_mm512_unpackhi_epi8(dst, zero), inverseAlpha);
  return _mm512_add_epi8(_mm512_packus_epi16(lo, hi), source);
}

// A source scaled by the coverage of sixteen pixels, ready to blend: in each
// 128-bit quarter, the 16-bit lanes of its pixels 0, 1 (lo) and 2, 3 (hi), as
// unpacklo/hi take them.
struct CoveredSource16 {
  __m512i sourceLo, sourceHi, inverseLo, inverseHi;
};

// `wideSource` (the source's bytes in 16-bit lanes, eight times) scaled by
// `cover` (0..255 in each 32-bit lane).
BODY_INLINE CoveredSource16 coveredSource(__m512i cover, __m512i wideSource) {
  const __m512i spreadLo =
      _mm512_broadcast_i32x4(_mm_setr_epi8(0, -1, 0, -1, 0, -1, 0, -1, 4, -1, 4, -1, 4, -1, 4, -1));
  const __m512i spreadHi =
      _mm512_broadcast_i32x4(_mm_setr_epi8(8, -1, 8, -1, 8, -1, 8, -1, 12, -1, 12, -1, 12, -1, 12, -1));
  const __m512i alphaWords =
      _mm512_broadcast_i32x4(_mm_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15));
  const __m512i all = _mm512_set1_epi16(255);
  CoveredSource16 covered;
  covered.sourceLo = scale255(wideSource, _mm512_shuffle_epi8(cover, spreadLo));
  covered.sourceHi = scale255(wideSource, _mm512_shuffle_epi8(cover, spreadHi));
  covered.inverseLo = _mm512_sub_epi16(all, _mm512_shuffle_epi8(covered.sourceLo, alphaWords));
  covered.inverseHi = _mm512_sub_epi16(all, _mm512_shuffle_epi8(covered.sourceHi, alphaWords));
  return covered;
}

// Sixteen premultiplied pixels under a covered source: Qt's arithmetic, pixel
// for pixel.
BODY_INLINE __m512i coveredOver16(__m512i dst, const CoveredSource16& covered) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i lo =
      _mm512_add_epi16(scale255(_mm512_unpacklo_epi8(dst, zero), covered.inverseLo), covered.sourceLo);
  const __m512i hi =
      _mm512_add_epi16(scale255(_mm512_unpackhi_epi8(dst, zero), covered.inverseHi), covered.sourceHi);
  return _mm512_packus_epi16(lo, hi);
}

BODY_INLINE __m512i widen(std::uint32_t premultiplied) {
  return _mm512_cvtepu8_epi16(_mm256_set1_epi32(static_cast<int>(premultiplied)));
}

BODY_INLINE __m512i opaqueBits(bool opaque) {
  return _mm512_set1_epi32(opaque ? static_cast<int>(0xff000000u) : 0);
}

// 1 / √x to about 1e-7: the estimate (relative error under 2^-14) and one
// Newton step.
BODY_INLINE __m512 inverseSqrt(__m512 x) {
  const __m512 r = _mm512_rsqrt14_ps(x);
  const __m512 halfXrr = _mm512_mul_ps(_mm512_mul_ps(_mm512_set1_ps(0.5f), x), _mm512_mul_ps(r, r));
  return _mm512_mul_ps(r, _mm512_sub_ps(_mm512_set1_ps(1.5f), halfXrr));
}

// The area of a pixel on the inner side of a straight edge `inside` px from
// its centre, the edge's normal (nx, ny) a unit vector: linear while the edge
// crosses two opposite sides, quadratic where it cuts a corner off. The
// reciprocals are estimates (relative error under 2^-14).
BODY_INLINE __m512 edgeArea(__m512 inside, __m512 nx, __m512 ny) {
  const __m512 ax = _mm512_abs_ps(nx), ay = _mm512_abs_ps(ny);
  const __m512 a = _mm512_max_ps(ax, ay), b = _mm512_min_ps(ax, ay);
  const __m512 half = _mm512_set1_ps(0.5f), one = _mm512_set1_ps(1.0f), zero = _mm512_setzero_ps();
  const __m512 outer = _mm512_mul_ps(_mm512_add_ps(a, b), half);  // beyond ±outer: 0 or 1
  const __m512 inner = _mm512_mul_ps(_mm512_sub_ps(a, b), half);  // within ±inner: linear
  const __m512 overTwiceAb =
      _mm512_rcp14_ps(_mm512_max_ps(_mm512_mul_ps(_mm512_add_ps(a, a), b), _mm512_set1_ps(1e-6f)));
  const __m512 linear = _mm512_fmadd_ps(inside, _mm512_rcp14_ps(a), half);
  // The corner cut off (or left on) shrinks to nothing at ±outer, and stays so beyond.
  const __m512 fromFull = _mm512_max_ps(_mm512_sub_ps(outer, inside), zero);
  const __m512 fromEmpty = _mm512_max_ps(_mm512_add_ps(outer, inside), zero);
  const __m512 nearlyFull = _mm512_fnmadd_ps(_mm512_mul_ps(fromFull, fromFull), overTwiceAb, one);
  const __m512 nearlyEmpty = _mm512_mul_ps(_mm512_mul_ps(fromEmpty, fromEmpty), overTwiceAb);
  const __m512 area = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(inside, inner, _CMP_GT_OQ), linear, nearlyFull);
  return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(inside, _mm512_sub_ps(zero, inner), _CMP_LT_OQ), area,
                              nearlyEmpty);
}

// The area of pixels at (dx, dy) from the centre of an arc inside the arc's
// tangent nearest to them. A circle's distance is exact; an ellipse of radii
// 1 / overRx, 1 / overRy takes the distance and normal from the first-order
// expansion of g = |(dx / rx, dy / ry)|.
template <bool kCircle>
BODY_INLINE __m512 arcArea(__m512 dx, __m512 dy, __m512 radius, __m512 overRx, __m512 overRy) {
  const __m512 tiny = _mm512_set1_ps(1e-12f);
  if constexpr (kCircle) {
    const __m512 squared = _mm512_max_ps(_mm512_fmadd_ps(dx, dx, _mm512_mul_ps(dy, dy)), tiny);
    const __m512 overDistance = inverseSqrt(squared);
    return edgeArea(_mm512_fnmadd_ps(squared, overDistance, radius), _mm512_mul_ps(dx, overDistance),
                    _mm512_mul_ps(dy, overDistance));
  } else {
    const __m512 u = _mm512_mul_ps(dx, overRx), v = _mm512_mul_ps(dy, overRy);
    const __m512 gSquared = _mm512_max_ps(_mm512_fmadd_ps(u, u, _mm512_mul_ps(v, v)), tiny);
    const __m512 g = _mm512_mul_ps(gSquared, inverseSqrt(gSquared));
    const __m512 gx = _mm512_mul_ps(u, overRx), gy = _mm512_mul_ps(v, overRy);
    const __m512 overSlope =
        _mm512_rsqrt14_ps(_mm512_max_ps(_mm512_fmadd_ps(gx, gx, _mm512_mul_ps(gy, gy)), tiny));
    const __m512 inside = _mm512_mul_ps(_mm512_mul_ps(_mm512_sub_ps(_mm512_set1_ps(1.0f), g), g), overSlope);
    return edgeArea(inside, _mm512_mul_ps(gx, overSlope), _mm512_mul_ps(gy, overSlope));
  }
}

// Coverage bytes (0..255, one per 32-bit lane) of `cover`.
BODY_INLINE __m512i coverBytes(__m512 cover) {
  cover = _mm512_min_ps(_mm512_max_ps(cover, _mm512_setzero_ps()), _mm512_set1_ps(1.0f));
  return _mm512_cvttps_epi32(_mm512_fmadd_ps(cover, _mm512_set1_ps(255.0f), _mm512_set1_ps(0.5f)));
}

// The body's horizontal geometry in floats, relative to its first column
// (small numbers keep float precision wherever the body lies).
struct Columns16 {
  __m512 left, right, cornerLeft, cornerRight, radius, overRx, overRy;
};

// What one row of a body needs: the part of the row inside the body, and in
// a corner row the arcs' vertical distance.
struct RowState16 {
  __m512 rowCover;
  __m512 arcDy;
  bool inCorner;
};

// The coverage bytes (one per 32-bit lane) of the pixels whose left sides
// lie at local columns `from`: by the arc beside a corner, else by the
// overlap of the pixel with the body's rows and columns.
template <bool kCircle>
BODY_INLINE __m512i coverOf(__m512 from, const Columns16& c, const RowState16& r) {
  const __m512 to = _mm512_add_ps(from, _mm512_set1_ps(1.0f));
  const __m512 columnCover = _mm512_sub_ps(_mm512_min_ps(to, c.right), _mm512_max_ps(from, c.left));
  __m512 cover = _mm512_min_ps(r.rowCover, columnCover);
  if (r.inCorner) {
    const __m512 centre = _mm512_add_ps(from, _mm512_set1_ps(0.5f));
    const __mmask16 leftArc = _mm512_cmp_ps_mask(centre, c.cornerLeft, _CMP_LT_OQ);
    const __mmask16 rightArc = _mm512_cmp_ps_mask(centre, c.cornerRight, _CMP_GT_OQ);
    const __m512 arcDx = _mm512_sub_ps(centre, _mm512_mask_blend_ps(leftArc, c.cornerRight, c.cornerLeft));
    const __m512 arc = arcArea<kCircle>(arcDx, r.arcDy, c.radius, c.overRx, c.overRy);
    cover = _mm512_mask_blend_ps(static_cast<__mmask16>(leftArc | rightArc), cover, arc);
  }
  return coverBytes(cover);
}

BODY_INLINE __m512i laneIndices() {
  return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

// The source covered by the sixteen pixels from local column `x`; nothing in
// the lanes outside `inside`.
template <bool kCircle>
BODY_INLINE CoveredSource16 coveredGroup(int x, __mmask16 inside, const Columns16& c, const RowState16& r,
                                         __m512i wideSource) {
  const __m512 from = _mm512_add_ps(_mm512_set1_ps(static_cast<float>(x)), _mm512_cvtepi32_ps(laneIndices()));
  return coveredSource(_mm512_maskz_mov_epi32(inside, coverOf<kCircle>(from, c, r)), wideSource);
}

// The coverage of a corner row's two ends at once, for a body at least
// sixteen columns wide whose arcs lie within eight columns of its ends:
// lanes 0..7 are local columns 0..7, lanes 8..15 the last eight columns.
template <bool kCircle>
BODY_INLINE __m512i endsCover(int width, const Columns16& c, const RowState16& r) {
  const __m512i columns =
      _mm512_mask_add_epi32(laneIndices(), 0xff00, laneIndices(), _mm512_set1_epi32(width - 16));
  return coverOf<kCircle>(_mm512_cvtepi32_ps(columns), c, r);
}

// The source covered by the sixteen pixels from local column `x` of a corner
// row whose ends' coverage is `ends` (as endsCover() lays it out) and whose
// other pixels are covered by `between`; nothing outside `inside`.
BODY_INLINE CoveredSource16 coveredFromEnds(int x, int width, __mmask16 inside, __m512i ends, __m512i between,
                                            __m512i wideSource) {
  const __m512i column = _mm512_add_epi32(_mm512_set1_epi32(x), laneIndices());
  const __mmask16 atLeft = _mm512_cmplt_epi32_mask(column, _mm512_set1_epi32(8));
  const __mmask16 atRight = _mm512_cmpge_epi32_mask(column, _mm512_set1_epi32(width - 8));
  // Column c of the right end sits in lane c - width + 16.
  const __m512i lane = _mm512_mask_sub_epi32(column, atRight, column, _mm512_set1_epi32(width - 16));
  const __m512i cover =
      _mm512_mask_permutexvar_epi32(between, static_cast<__mmask16>(atLeft | atRight), lane, ends);
  return coveredSource(_mm512_maskz_mov_epi32(inside, cover), wideSource);
}

// Blends the covered source into the pixels of `inside` from `pixels`; no
// other pixel is read or written.
BODY_INLINE void blendCovered(std::uint32_t* pixels, __mmask16 inside, const CoveredSource16& covered,
                              __m512i opaque) {
  const __m512i out = coveredOver16(_mm512_maskz_loadu_epi32(inside, pixels), covered);
  _mm512_mask_storeu_epi32(pixels, inside, _mm512_or_si512(out, opaque));
}

// A row's groups of sixteen: covered ones before leadingEnd, constant ones
// from there to constantTo, covered ones after.
struct RowLayout16 {
  int leadingEnd, constantTo;
};

// The layout of a row `width` pixels wide whose constant coverage spans local
// columns spanFrom..spanTo: the constant groups are the whole groups of
// sixteen inside the span, and none lies past the row.
inline RowLayout16 rowLayout(int spanFrom, int spanTo, int width) {
  spanFrom = std::max(0, spanFrom);
  spanTo = std::min(width - 1, spanTo);
  const int constantFrom = (spanFrom + 15) & ~15;
  const int constantTo = constantFrom + std::max(0, spanTo + 1 - constantFrom) / 16 * 16;
  return {std::min(constantFrom, width), std::min(constantTo, width)};
}

// Blends the constant `spanSource` into the whole groups of sixteen from
// local column `x` to `to`.
BODY_INLINE void constantGroups(std::uint32_t* pixels, int x, int to, std::uint32_t spanSource,
                                __m512i opaque) {
  const __m512i span = _mm512_or_si512(_mm512_set1_epi32(static_cast<int>(spanSource)), opaque);
  if (spanSource >> 24 == 255) {
    for (; x < to; x += 16) _mm512_storeu_si512(pixels + x, span);
    return;
  }
  const __m512i inverseAlpha = _mm512_set1_epi16(static_cast<short>(255 - (spanSource >> 24)));
  for (; x < to; x += 16)
    _mm512_storeu_si512(
        pixels + x,
        _mm512_or_si512(sourceOver16(_mm512_loadu_si512(pixels + x), span, inverseAlpha), opaque));
}

template <bool kCircle>
void fillBody(const Target& target, const RoundedBody& b) {
  const bool rgb32 = target.format() == PixelFormat::rgb32;
  const __m512i wideSource = widen(b.source);
  const double origin = b.firstColumn;
  const Columns16 columns{_mm512_set1_ps(static_cast<float>(b.left - origin)),
                          _mm512_set1_ps(static_cast<float>(b.right - origin)),
                          _mm512_set1_ps(static_cast<float>(b.cornerLeft - origin)),
                          _mm512_set1_ps(static_cast<float>(b.cornerRight - origin)),
                          _mm512_set1_ps(b.rx),
                          _mm512_set1_ps(1.0f / b.rx),
                          _mm512_set1_ps(1.0f / b.ry)};
  const int width = b.lastColumn - b.firstColumn + 1;
  const __m512i opaque = opaqueBits(rgb32);
  // Corner rows measure their arcs once, both ends in one group, where every
  // column between the ends' eight is inside the constant span.
  const int cornerSpanFrom = std::max(b.innerLeft, b.arcLeft) - b.firstColumn;
  const int cornerSpanTo = std::min(b.innerRight, b.arcRight) - b.firstColumn;
  const bool cornersAtTheEnds = width >= 16 && cornerSpanFrom <= 8 && cornerSpanTo >= width - 9;
  // Where the groups of constant coverage lie: the same in every corner row,
  // and in every row between them.
  const RowLayout16 cornerLayout = rowLayout(cornerSpanFrom, cornerSpanTo, width);
  const RowLayout16 sideLayout = rowLayout(b.innerLeft - b.firstColumn, b.innerRight - b.firstColumn, width);
  // Rows wholly inside, away from the corners, share the coverage of their
  // covered groups; a body 30 px wide has two, one before and one after the
  // constant groups (which a row that short has none of).
  CoveredSource16 firstOfPlainRow{}, lastOfPlainRow{};
  bool plainRowKnown = false;
  const bool plainRowsInOneGroupEach = sideLayout.leadingEnd <= 16 && width - sideLayout.constantTo <= 16;
  const __mmask16 plainFirstLanes = firstLanes16(width);
  const __mmask16 plainLastLanes = firstLanes16(width - sideLayout.constantTo);
  for (int y = b.firstRow; y <= b.lastRow; ++y) {
    const double centreY = y + 0.5;
    const bool edgeRow = y == b.firstRow || y == b.lastRow;
    const double rowCover = edgeRow ? pixelOverlap(y, b.top, b.bottom) : 1.0;
    const bool inCorner = centreY < b.cornerTop || centreY > b.cornerBottom;
    const auto spanCover =
        edgeRow ? static_cast<std::uint32_t>(std::clamp(rowCover, 0.0, 1.0) * 255.0 + 0.5) : 255u;
    std::uint32_t* pixels = target.row(y) + b.firstColumn;
    const bool plainRow = !inCorner && spanCover == 255;
    if (plainRow && plainRowsInOneGroupEach) {
      // At most one covered group on each side of the constant ones.
      const RowState16 state{_mm512_set1_ps(1.0f), _mm512_setzero_ps(), false};
      if (!plainRowKnown) {
        if (sideLayout.leadingEnd > 0)
          firstOfPlainRow = coveredGroup<kCircle>(0, plainFirstLanes, columns, state, wideSource);
        if (sideLayout.constantTo < width)
          lastOfPlainRow =
              coveredGroup<kCircle>(sideLayout.constantTo, plainLastLanes, columns, state, wideSource);
        plainRowKnown = true;
      }
      if (sideLayout.leadingEnd > 0) blendCovered(pixels, plainFirstLanes, firstOfPlainRow, opaque);
      constantGroups(pixels, sideLayout.leadingEnd, sideLayout.constantTo, b.source, opaque);
      if (sideLayout.constantTo < width)
        blendCovered(pixels + sideLayout.constantTo, plainLastLanes, lastOfPlainRow, opaque);
      continue;
    }
    const double arcY = centreY < b.cornerTop ? b.cornerTop : b.cornerBottom;
    const RowState16 state{_mm512_set1_ps(static_cast<float>(rowCover)),
                           _mm512_set1_ps(static_cast<float>(centreY - arcY)), inCorner};
    const RowLayout16& layout = inCorner ? cornerLayout : sideLayout;
    const std::uint32_t spanSource = spanCover == 255 ? b.source : byteMul(b.source, spanCover);
    if (inCorner && cornersAtTheEnds) {
      // One measure of the arcs for the whole row.
      const __m512i ends = endsCover<kCircle>(width, columns, state);
      const __m512i between = _mm512_set1_epi32(static_cast<int>(spanCover));
      int x = 0;
      for (; x < layout.leadingEnd; x += 16) {
        const __mmask16 inside = firstLanes16(width - x);
        blendCovered(pixels + x, inside, coveredFromEnds(x, width, inside, ends, between, wideSource),
                     opaque);
      }
      constantGroups(pixels, x, layout.constantTo, spanSource, opaque);
      for (x = std::max(x, layout.constantTo); x < width; x += 16) {
        const __mmask16 inside = firstLanes16(width - x);
        blendCovered(pixels + x, inside, coveredFromEnds(x, width, inside, ends, between, wideSource),
                     opaque);
      }
      continue;
    }
    int x = 0;
    for (; x < layout.leadingEnd; x += 16) {
      const __mmask16 inside = firstLanes16(width - x);
      blendCovered(pixels + x, inside, coveredGroup<kCircle>(x, inside, columns, state, wideSource), opaque);
    }
    constantGroups(pixels, x, layout.constantTo, spanSource, opaque);
    for (x = std::max(x, layout.constantTo); x < width; x += 16) {
      const __mmask16 inside = firstLanes16(width - x);
      blendCovered(pixels + x, inside, coveredGroup<kCircle>(x, inside, columns, state, wideSource), opaque);
    }
  }
}

}  // namespace

void fillAvx512(const Target& target, const RoundedBody& body) {
  if (body.rx == body.ry)
    fillBody<true>(target, body);
  else
    fillBody<false>(target, body);
}

}  // namespace tessaly::raster::body
