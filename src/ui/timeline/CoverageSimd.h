#pragma once
// Four coverage values at a time (SSE2): distances to coverage bytes, and
// bytes merged into a coverage row by their maximum. Pure helpers of the
// note lane's direct drawing.

#include <emmintrin.h>
#include <cstdint>
#include <cstring>

namespace tessaly::coverage {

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

}  // namespace tessaly::coverage
