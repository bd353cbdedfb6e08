#pragma once
// The helpers of the label-blending kernels: grey pixels expanded to ARGB,
// four pixels blended each by its own alpha, and the walk over a label's
// rows. Each kernel file includes this under its own instruction-set flags,
// so everything here has internal linkage.

#include <emmintrin.h>
#include <algorithm>
#include <cstdint>

#include "raster/Blend.h"
#include "raster/InkImage.h"
#include "raster/Target.h"
#include "raster/kernels/Sse2Coverage.h"

namespace tessaly::raster {

namespace {

// Four premultiplied source pixels over four destination pixels, each by its
// own alpha: s + d × (255 − αs) / 255 with Qt's rounding.
inline __m128i sourceOverEach(__m128i dst, __m128i src) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i inverse = _mm_xor_si128(_mm_srli_epi32(src, 24), _mm_set1_epi32(0xff));
  // Each pixel's inverse alpha in all four of its 16-bit channel lanes.
  const __m128i pairs = _mm_or_si128(inverse, _mm_slli_epi32(inverse, 16));
  const __m128i inverseLo = _mm_unpacklo_epi32(pairs, pairs), inverseHi = _mm_unpackhi_epi32(pairs, pairs);
  const __m128i lo = coverage::scale255(_mm_unpacklo_epi8(dst, zero), inverseLo);
  const __m128i hi = coverage::scale255(_mm_unpackhi_epi8(dst, zero), inverseHi);
  return _mm_add_epi8(_mm_packus_epi16(lo, hi), src);
}

// A packed grey pixel, (alpha << 8) | grey, as the premultiplied ARGB pixel
// (alpha, grey, grey, grey).
inline std::uint32_t expand(std::uint16_t packed) {
  return (static_cast<std::uint32_t>(packed >> 8) << 24) | ((packed & 0xFFu) * 0x010101u);
}

// Four packed grey pixels as premultiplied ARGB pixels.
inline __m128i expandFour(const std::uint16_t* packed) {
  const __m128i words =
      _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(packed)), _mm_setzero_si128());
  const __m128i grey = _mm_and_si128(words, _mm_set1_epi32(0xFF));
  const __m128i alpha = _mm_slli_epi32(_mm_srli_epi32(words, 8), 24);
  return _mm_or_si128(_mm_or_si128(alpha, grey),
                      _mm_or_si128(_mm_slli_epi32(grey, 8), _mm_slli_epi32(grey, 16)));
}

// The rows of one label, each from its first inked column: a whole number
// of groups of eight where the clip leaves room for them, else exactly the
// inked columns inside the clip.
template <typename BlendRow>
inline void blendRows(const Target& target, const InkPlacement& at, BlendRow blendRow) {
  for (int y = at.firstRow; y <= at.lastRow; ++y) {
    const InkRow row = at.rows[y];
    const int from = std::max<int>(row.first, at.clipLeft - at.left);
    const int padded = row.first + ((row.end - row.first + 7) & ~7);
    const int to = padded <= at.clipEnd - at.left ? padded : std::min<int>(row.end, at.clipEnd - at.left);
    if (from >= to) continue;
    blendRow(target.row(at.top + y) + at.left + from, at.pixels + row.offset + (from - row.first), to - from);
  }
}

}  // namespace

}  // namespace tessaly::raster
