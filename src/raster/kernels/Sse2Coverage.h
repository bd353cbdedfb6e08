#pragma once
// Four coverage values at a time (SSE2): distances to coverage bytes, bytes
// merged into a coverage row by their maximum, and four premultiplied pixels
// blended under a source scaled by their coverage, with Blend.h's arithmetic.
// Pure helpers of the SSE2 kernels.

#include <emmintrin.h>
#include <cstdint>
#include <cstring>

namespace tessaly::raster::coverage {

// clamp(cover, 0, 1) × 255, rounded, in the low byte of each lane; lanes at
// or past `valid` come out 0.
inline __m128i bytesFromCover(__m128 cover, int valid) {
  cover = _mm_min_ps(_mm_max_ps(cover, _mm_setzero_ps()), _mm_set1_ps(1.0f));
  const __m128i bytes =
      _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(cover, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
  return _mm_and_si128(bytes, _mm_cmpgt_epi32(_mm_set1_epi32(valid), _mm_set_epi32(3, 2, 1, 0)));
}

// The coverage of a stroke at `distance` from its centre line: reach − |distance|.
inline __m128i bytesFromDistances(__m128 distance, float reach, int valid) {
  const __m128 absolute = _mm_andnot_ps(_mm_set1_ps(-0.0f), distance);
  return bytesFromCover(_mm_sub_ps(_mm_set1_ps(reach), absolute), valid);
}

// The four lanes' bytes, packed into one 32-bit word (lane 0 lowest).
inline std::uint32_t packBytes(__m128i bytes) {
  const __m128i words = _mm_packs_epi32(bytes, bytes);
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
}

// row[0..3] = max(row[0..3], the lanes' bytes). Four bytes must be writable.
inline void mergeMax(std::uint8_t* row, __m128i bytes) {
  std::uint32_t four;
  std::memcpy(&four, row, sizeof four);
  const __m128i merged = _mm_max_epu8(_mm_cvtsi32_si128(static_cast<int>(four)),
                                      _mm_cvtsi32_si128(static_cast<int>(packBytes(bytes))));
  four = static_cast<std::uint32_t>(_mm_cvtsi128_si32(merged));
  std::memcpy(row, &four, sizeof four);
}

// x × by / 255 in each 16-bit lane, with Qt's rounding: (t + t / 256 + 128) / 256.
inline __m128i scale255(__m128i x, __m128i by) {
  x = _mm_mullo_epi16(x, by);
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), _mm_set1_epi16(0x80)), 8);
}

// Four premultiplied pixels `dst` with the premultiplied `source` (its bytes
// widened to 16-bit lanes, twice) source-over them, scaled by the four bytes
// of `fourCover` (lane 0 lowest): Qt's arithmetic, pixel for pixel.
inline __m128i blendFour(__m128i dst, std::uint32_t fourCover, __m128i source) {
  const __m128i zero = _mm_setzero_si128();
  __m128i spread = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(fourCover)), zero);
  spread = _mm_unpacklo_epi16(spread, spread);  // c0 c0 c1 c1 c2 c2 c3 c3
  const __m128i coverLo = _mm_unpacklo_epi32(spread, spread), coverHi = _mm_unpackhi_epi32(spread, spread);
  const __m128i sourceLo = scale255(source, coverLo), sourceHi = scale255(source, coverHi);
  const __m128i all = _mm_set1_epi16(255);
  const __m128i inverseLo =
      _mm_sub_epi16(all, _mm_shufflehi_epi16(_mm_shufflelo_epi16(sourceLo, 0xFF), 0xFF));
  const __m128i inverseHi =
      _mm_sub_epi16(all, _mm_shufflehi_epi16(_mm_shufflelo_epi16(sourceHi, 0xFF), 0xFF));
  const __m128i lo = _mm_add_epi16(scale255(_mm_unpacklo_epi8(dst, zero), inverseLo), sourceLo);
  const __m128i hi = _mm_add_epi16(scale255(_mm_unpackhi_epi8(dst, zero), inverseHi), sourceHi);
  return _mm_packus_epi16(lo, hi);
}

// The premultiplied pixel `source` widened for blendFour().
inline __m128i widenSource(std::uint32_t source) {
  return _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(source)), _mm_setzero_si128());
}

}  // namespace tessaly::raster::coverage
