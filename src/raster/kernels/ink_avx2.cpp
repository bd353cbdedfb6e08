// Labels blended eight pixels at a time (built for AVX2).

#include <immintrin.h>

#include "raster/kernels/InkShared.h"

namespace tessaly::raster {

namespace {

// Eight pixels at a time: the same arithmetic in 256-bit lanes.
void blendRowAvx2(std::uint32_t* dst, const std::uint16_t* src, int count) {
  const __m256i zero = _mm256_setzero_si256(), half = _mm256_set1_epi16(0x80);
  // (alpha << 8) | grey in each 32-bit lane → bytes grey, grey, grey, alpha.
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 1, 4, 4, 4, 5, 8, 8, 8, 9, 12, 12, 12, 13, 0, 0, 0, 1, 4,
                                          4, 4, 5, 8, 8, 8, 9, 12, 12, 12, 13);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    auto* at = reinterpret_cast<__m256i*>(dst + i);
    const __m256i s = _mm256_shuffle_epi8(
        _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i))), spread);
    const __m256i d = _mm256_loadu_si256(at);
    const __m256i inverse = _mm256_xor_si256(_mm256_srli_epi32(s, 24), _mm256_set1_epi32(0xff));
    const __m256i pairs = _mm256_or_si256(inverse, _mm256_slli_epi32(inverse, 16));
    __m256i lo = _mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), _mm256_unpacklo_epi32(pairs, pairs));
    __m256i hi = _mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), _mm256_unpackhi_epi32(pairs, pairs));
    lo = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(lo, _mm256_srli_epi16(lo, 8)), half), 8);
    hi = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(hi, _mm256_srli_epi16(hi, 8)), half), 8);
    _mm256_storeu_si256(at, _mm256_add_epi8(_mm256_packus_epi16(lo, hi), s));
  }
  if (i + 4 <= count) {
    auto* at = reinterpret_cast<__m128i*>(dst + i);
    _mm_storeu_si128(at, sourceOverEach(_mm_loadu_si128(at), expandFour(src + i)));
    i += 4;
  }
  for (; i < count; ++i)
    if (src[i] != 0) dst[i] = sourceOver(dst[i], expand(src[i]));
}

}  // namespace

void blendInkAvx2(const Target& target, const InkPlacement& at) {
  blendRows(target, at, blendRowAvx2);
}

}  // namespace tessaly::raster
