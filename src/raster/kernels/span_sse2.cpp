#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "raster/Blend.h"
#include "raster/SpanKernels.h"
#include "raster/kernels/Sse2Coverage.h"

namespace tessaly::raster {

namespace {

// Four premultiplied pixels source-over a constant premultiplied source
// whose inverse alpha is `inverseAlpha` (in every 16-bit lane): Qt's
// rounding, x × a / 255 as (t + t / 256 + 128) / 256.
inline __m128i sourceOver4(__m128i dst, __m128i source, __m128i inverseAlpha) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = coverage::scale255(_mm_unpacklo_epi8(dst, zero), inverseAlpha);
  const __m128i hi = coverage::scale255(_mm_unpackhi_epi8(dst, zero), inverseAlpha);
  return _mm_add_epi8(_mm_packus_epi16(lo, hi), source);
}

}  // namespace

void blendSpanSse2(std::uint32_t* pixels, int count, std::uint32_t premultiplied, bool opaque) {
  const std::uint32_t alpha = premultiplied >> 24;
  const std::uint32_t opaqueBits = opaque ? 0xff000000u : 0u;
  if (alpha == 255) {
    std::fill(pixels, pixels + count, premultiplied);
    return;
  }
  // An RGB32 pixel stays opaque whatever the rounding of its alpha byte.
  const __m128i opaqueMask = _mm_set1_epi32(static_cast<int>(opaqueBits));
  const __m128i source = _mm_set1_epi32(static_cast<int>(premultiplied));
  const __m128i inverseAlpha = _mm_set1_epi16(static_cast<short>(255 - alpha));
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    auto* at = reinterpret_cast<__m128i*>(pixels + i);
    _mm_storeu_si128(at, _mm_or_si128(sourceOver4(_mm_loadu_si128(at), source, inverseAlpha), opaqueMask));
  }
  for (; i < count; ++i) pixels[i] = sourceOver(pixels[i], premultiplied) | opaqueBits;
}

void blendCoverageSse2(std::uint32_t* pixels, std::uint8_t* cover, int count, std::uint32_t premultiplied,
                       bool opaque) {
  const std::uint32_t opaqueBits = opaque ? 0xff000000u : 0u;
  const __m128i opaqueMask = _mm_set1_epi32(static_cast<int>(opaqueBits));
  const __m128i source = coverage::widenSource(premultiplied);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    std::uint32_t four;
    std::memcpy(&four, cover + i, sizeof four);
    if (four == 0) continue;
    std::memset(cover + i, 0, sizeof four);
    auto* at = reinterpret_cast<__m128i*>(pixels + i);
    _mm_storeu_si128(at, _mm_or_si128(coverage::blendFour(_mm_loadu_si128(at), four, source), opaqueMask));
  }
  for (; i < count; ++i) {
    if (cover[i] != 0)
      pixels[i] = sourceOver(pixels[i], cover[i] == 255 ? premultiplied : byteMul(premultiplied, cover[i])) |
                  opaqueBits;
    cover[i] = 0;
  }
}

}  // namespace tessaly::raster
