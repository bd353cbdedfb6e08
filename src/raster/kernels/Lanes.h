#pragma once
// The vector lanes the kernels are written in, once for every instruction
// set: Floats<Isa> (float lanes), Ints<Isa> (32-bit lanes: pixels, coverage
// bytes, masks) and Channels<Isa> (16-bit lanes: the four channels of half
// the pixels of an Ints, as unpacking gives them). Sse2 has four lanes,
// Avx2 (with FMA) eight; an operation SSE2 lacks (FMA, masked loads) is
// emulated there. A kernel is a template over the Isa tag, instantiated in
// the kernel file built for that set (kernels/*_sse2.cpp, *_avx2.cpp).
//
// Everything here has internal linkage and is inlined: each kernel file
// includes it under its own instruction-set flags, so no copy built for a
// wide set may be shared with code that runs on any x86-64 processor.
//
// Pixels are premultiplied 0xAARRGGBB words. Blending uses Qt's rounding,
// so that kernels match QPainter: x × a / 255 on a channel is
// (t + t / 256 + 128) / 256 with t = x × a (see Blend.h, the scalar rule).

#include <emmintrin.h>
#if defined(__AVX2__)
#include <immintrin.h>
#endif
#include <cstdint>
#include <cstring>

namespace tessaly::raster::lanes {
namespace {

#define LANES_INLINE [[gnu::always_inline]] inline

struct Sse2 {};
struct Avx2 {};

template <class Isa>
struct Floats;
template <class Isa>
struct Ints;
template <class Isa>
struct Channels;

// ---- four lanes (SSE2, the baseline of x86-64) ----

template <>
struct Floats<Sse2> {
  static constexpr int kCount = 4;
  __m128 v;

  LANES_INLINE static Floats splat(float x) { return {_mm_set1_ps(x)}; }
  LANES_INLINE static Floats iota() { return {_mm_setr_ps(0, 1, 2, 3)}; }  // 0, 1, 2, …
  LANES_INLINE static Floats load(const float* at) { return {_mm_loadu_ps(at)}; }
  LANES_INLINE void store(float* at) const { _mm_storeu_ps(at, v); }

  LANES_INLINE friend Floats operator+(Floats a, Floats b) { return {_mm_add_ps(a.v, b.v)}; }
  LANES_INLINE friend Floats operator-(Floats a, Floats b) { return {_mm_sub_ps(a.v, b.v)}; }
  LANES_INLINE friend Floats operator*(Floats a, Floats b) { return {_mm_mul_ps(a.v, b.v)}; }
  LANES_INLINE friend Floats operator/(Floats a, Floats b) { return {_mm_div_ps(a.v, b.v)}; }
  LANES_INLINE friend Floats min(Floats a, Floats b) { return {_mm_min_ps(a.v, b.v)}; }
  LANES_INLINE friend Floats max(Floats a, Floats b) { return {_mm_max_ps(a.v, b.v)}; }
  LANES_INLINE friend Floats sqrt(Floats a) { return {_mm_sqrt_ps(a.v)}; }
  LANES_INLINE friend Floats abs(Floats a) { return {_mm_andnot_ps(_mm_set1_ps(-0.0f), a.v)}; }
  // Estimates, relative error under 4e-4.
  LANES_INLINE friend Floats reciprocal(Floats a) { return {_mm_rcp_ps(a.v)}; }
  LANES_INLINE friend Floats inverseSqrtEstimate(Floats a) { return {_mm_rsqrt_ps(a.v)}; }
  // a × b + c and c − a × b (two roundings here, one with FMA).
  LANES_INLINE friend Floats mulAdd(Floats a, Floats b, Floats c) {
    return {_mm_add_ps(_mm_mul_ps(a.v, b.v), c.v)};
  }
  LANES_INLINE friend Floats negMulAdd(Floats a, Floats b, Floats c) {
    return {_mm_sub_ps(c.v, _mm_mul_ps(a.v, b.v))};
  }
  // Masks: all bits set in the lanes where the comparison holds.
  LANES_INLINE friend Floats operator<(Floats a, Floats b) { return {_mm_cmplt_ps(a.v, b.v)}; }
  LANES_INLINE friend Floats operator>(Floats a, Floats b) { return {_mm_cmpgt_ps(a.v, b.v)}; }
  LANES_INLINE friend Floats operator|(Floats a, Floats b) { return {_mm_or_ps(a.v, b.v)}; }
  // `whenSet` in the lanes where `mask` is set, else `otherwise`.
  LANES_INLINE friend Floats select(Floats mask, Floats whenSet, Floats otherwise) {
    return {_mm_or_ps(_mm_and_ps(mask.v, whenSet.v), _mm_andnot_ps(mask.v, otherwise.v))};
  }
};

template <>
struct Ints<Sse2> {
  static constexpr int kCount = 4;
  __m128i v;

  LANES_INLINE static Ints splat(std::uint32_t x) { return {_mm_set1_epi32(static_cast<int>(x))}; }
  LANES_INLINE static Ints load(const std::uint32_t* at) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))};
  }
  LANES_INLINE void store(std::uint32_t* at) const { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v); }
  // The first `count` (0..4) lanes from or to memory, nothing else read or written.
  LANES_INLINE static Ints loadFirst(const std::uint32_t* at, int count) {
    alignas(16) std::uint32_t lanes[4] = {};
    std::memcpy(lanes, at, static_cast<std::size_t>(count) * 4);
    return {_mm_load_si128(reinterpret_cast<const __m128i*>(lanes))};
  }
  LANES_INLINE void storeFirst(std::uint32_t* at, int count) const {
    alignas(16) std::uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
    std::memcpy(at, lanes, static_cast<std::size_t>(count) * 4);
  }
  // All bits set in the lanes below `count`.
  LANES_INLINE static Ints firstLanes(int count) {
    return {_mm_cmpgt_epi32(_mm_set1_epi32(count), _mm_setr_epi32(0, 1, 2, 3))};
  }
  // The first four of eight bytes (lane 0 lowest), or four 16-bit words
  // from memory, each in its lane.
  LANES_INLINE static Ints fromBytes(std::uint64_t bytes) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i b = _mm_cvtsi32_si128(static_cast<int>(bytes));
    return {_mm_unpacklo_epi16(_mm_unpacklo_epi8(b, zero), zero)};
  }
  LANES_INLINE static Ints fromWords(const std::uint16_t* at) {
    return {_mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)), _mm_setzero_si128())};
  }
  // The lanes' low bytes, lane 0 first, into `at` (four bytes here, eight
  // with eight lanes).
  LANES_INLINE void storeBytes(std::uint8_t* at) const {
    const __m128i words = _mm_packs_epi32(v, v);
    const auto four = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
    std::memcpy(at, &four, sizeof four);
  }

  LANES_INLINE friend Ints operator&(Ints a, Ints b) { return {_mm_and_si128(a.v, b.v)}; }
  LANES_INLINE friend Ints operator|(Ints a, Ints b) { return {_mm_or_si128(a.v, b.v)}; }
  LANES_INLINE friend Ints operator^(Ints a, Ints b) { return {_mm_xor_si128(a.v, b.v)}; }
  LANES_INLINE friend Ints operator<<(Ints a, int bits) { return {_mm_slli_epi32(a.v, bits)}; }
  LANES_INLINE friend Ints operator>>(Ints a, int bits) { return {_mm_srli_epi32(a.v, bits)}; }
  // Byte by byte, without carries between them.
  LANES_INLINE friend Ints addBytes(Ints a, Ints b) { return {_mm_add_epi8(a.v, b.v)}; }
};

template <>
struct Channels<Sse2> {
  __m128i v;

  LANES_INLINE static Channels splat(std::uint16_t x) { return {_mm_set1_epi16(static_cast<short>(x))}; }
  LANES_INLINE friend Channels operator+(Channels a, Channels b) { return {_mm_add_epi16(a.v, b.v)}; }
  LANES_INLINE friend Channels operator-(Channels a, Channels b) { return {_mm_sub_epi16(a.v, b.v)}; }
  // x × by / 255 in each lane, Qt's rounding.
  LANES_INLINE friend Channels scale255(Channels x, Channels by) {
    const __m128i t = _mm_mullo_epi16(x.v, by.v);
    return {_mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), _mm_set1_epi16(0x80)), 8)};
  }
  // a × b / 2¹⁵, rounded, on signed lanes (SSE2 has no such multiply: the
  // product's bits 15..30 from its high and low halves, plus its bit 14).
  LANES_INLINE friend Channels mulQ15(Channels a, Channels b) {
    const __m128i high = _mm_mulhi_epi16(a.v, b.v), low = _mm_mullo_epi16(a.v, b.v);
    const __m128i shifted = _mm_or_si128(_mm_slli_epi16(high, 1), _mm_srli_epi16(low, 15));
    return {_mm_add_epi16(shifted, _mm_srli_epi16(_mm_slli_epi16(low, 1), 15))};
  }
  // Each pixel's alpha channel in all four of its lanes.
  LANES_INLINE friend Channels alphaOfEach(Channels a) {
    return {_mm_shufflehi_epi16(_mm_shufflelo_epi16(a.v, 0xFF), 0xFF)};
  }
  // The low and high halves back into pixels, each channel saturated to a byte.
  LANES_INLINE friend Ints<Sse2> narrow(Channels low, Channels high) {
    return {_mm_packus_epi16(low.v, high.v)};
  }
};

// Toward zero, to the nearest; floor and ceil of values well inside the int range (SSE2
// has no rounding instruction: the truncation moved by one where it went
// the wrong way).
LANES_INLINE Ints<Sse2> truncate(Floats<Sse2> a) {
  return {_mm_cvttps_epi32(a.v)};
}
LANES_INLINE Ints<Sse2> roundToInt(Floats<Sse2> a) {
  return {_mm_cvtps_epi32(a.v)};
}
LANES_INLINE Ints<Sse2> floorToInt(Floats<Sse2> a) {
  const __m128i t = _mm_cvttps_epi32(a.v);
  return {_mm_add_epi32(t, _mm_castps_si128(_mm_cmplt_ps(a.v, _mm_cvtepi32_ps(t))))};
}
LANES_INLINE Ints<Sse2> ceilToInt(Floats<Sse2> a) {
  const __m128i t = _mm_cvttps_epi32(a.v);
  return {_mm_sub_epi32(t, _mm_castps_si128(_mm_cmpgt_ps(a.v, _mm_cvtepi32_ps(t))))};
}
// Each lane's four bytes as four channel lanes: the low and the high half of the lanes.
LANES_INLINE Channels<Sse2> widenLow(Ints<Sse2> a) {
  return {_mm_unpacklo_epi8(a.v, _mm_setzero_si128())};
}
LANES_INLINE Channels<Sse2> widenHigh(Ints<Sse2> a) {
  return {_mm_unpackhi_epi8(a.v, _mm_setzero_si128())};
}
// A value (0..255) per lane, in all four channel lanes of its pixel.
LANES_INLINE Channels<Sse2> spreadLow(Ints<Sse2> a) {
  const __m128i pairs = _mm_or_si128(a.v, _mm_slli_epi32(a.v, 16));
  return {_mm_unpacklo_epi32(pairs, pairs)};
}
LANES_INLINE Channels<Sse2> spreadHigh(Ints<Sse2> a) {
  const __m128i pairs = _mm_or_si128(a.v, _mm_slli_epi32(a.v, 16));
  return {_mm_unpackhi_epi32(pairs, pairs)};
}

// ---- eight lanes (AVX2 with FMA); in-lane unpacking works on each 128-bit half ----

#if defined(__AVX2__) && defined(__FMA__)

template <>
struct Floats<Avx2> {
  static constexpr int kCount = 8;
  __m256 v;

  LANES_INLINE static Floats splat(float x) { return {_mm256_set1_ps(x)}; }
  LANES_INLINE static Floats iota() { return {_mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7)}; }
  LANES_INLINE static Floats load(const float* at) { return {_mm256_loadu_ps(at)}; }
  LANES_INLINE void store(float* at) const { _mm256_storeu_ps(at, v); }

  LANES_INLINE friend Floats operator+(Floats a, Floats b) { return {_mm256_add_ps(a.v, b.v)}; }
  LANES_INLINE friend Floats operator-(Floats a, Floats b) { return {_mm256_sub_ps(a.v, b.v)}; }
  LANES_INLINE friend Floats operator*(Floats a, Floats b) { return {_mm256_mul_ps(a.v, b.v)}; }
  LANES_INLINE friend Floats operator/(Floats a, Floats b) { return {_mm256_div_ps(a.v, b.v)}; }
  LANES_INLINE friend Floats min(Floats a, Floats b) { return {_mm256_min_ps(a.v, b.v)}; }
  LANES_INLINE friend Floats max(Floats a, Floats b) { return {_mm256_max_ps(a.v, b.v)}; }
  LANES_INLINE friend Floats sqrt(Floats a) { return {_mm256_sqrt_ps(a.v)}; }
  LANES_INLINE friend Floats abs(Floats a) { return {_mm256_andnot_ps(_mm256_set1_ps(-0.0f), a.v)}; }
  LANES_INLINE friend Floats reciprocal(Floats a) { return {_mm256_rcp_ps(a.v)}; }
  LANES_INLINE friend Floats inverseSqrtEstimate(Floats a) { return {_mm256_rsqrt_ps(a.v)}; }
  LANES_INLINE friend Floats mulAdd(Floats a, Floats b, Floats c) { return {_mm256_fmadd_ps(a.v, b.v, c.v)}; }
  LANES_INLINE friend Floats negMulAdd(Floats a, Floats b, Floats c) {
    return {_mm256_fnmadd_ps(a.v, b.v, c.v)};
  }
  LANES_INLINE friend Floats operator<(Floats a, Floats b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ)}; }
  LANES_INLINE friend Floats operator>(Floats a, Floats b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ)}; }
  LANES_INLINE friend Floats operator|(Floats a, Floats b) { return {_mm256_or_ps(a.v, b.v)}; }
  LANES_INLINE friend Floats select(Floats mask, Floats whenSet, Floats otherwise) {
    return {_mm256_blendv_ps(otherwise.v, whenSet.v, mask.v)};
  }
};

template <>
struct Ints<Avx2> {
  static constexpr int kCount = 8;
  __m256i v;

  LANES_INLINE static Ints splat(std::uint32_t x) { return {_mm256_set1_epi32(static_cast<int>(x))}; }
  LANES_INLINE static Ints load(const std::uint32_t* at) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at))};
  }
  LANES_INLINE void store(std::uint32_t* at) const { _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v); }
  LANES_INLINE static Ints firstLanes(int count) {
    return {_mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))};
  }
  LANES_INLINE static Ints loadFirst(const std::uint32_t* at, int count) {
    return {_mm256_maskload_epi32(reinterpret_cast<const int*>(at), firstLanes(count).v)};
  }
  LANES_INLINE void storeFirst(std::uint32_t* at, int count) const {
    _mm256_maskstore_epi32(reinterpret_cast<int*>(at), firstLanes(count).v, v);
  }
  LANES_INLINE static Ints fromBytes(std::uint64_t bytes) {
    return {_mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(bytes)))};
  }
  LANES_INLINE static Ints fromWords(const std::uint16_t* at) {
    return {_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)))};
  }
  LANES_INLINE void storeBytes(std::uint8_t* at) const {
    const __m256i words = _mm256_packs_epi32(v, v);
    const __m256i bytes = _mm256_packus_epi16(words, words);  // lanes 0..3 in the low half, 4..7 in the high
    const auto low = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(bytes)));
    const auto high = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1)));
    const std::uint64_t eight = low | static_cast<std::uint64_t>(high) << 32;
    std::memcpy(at, &eight, sizeof eight);
  }

  LANES_INLINE friend Ints operator&(Ints a, Ints b) { return {_mm256_and_si256(a.v, b.v)}; }
  LANES_INLINE friend Ints operator|(Ints a, Ints b) { return {_mm256_or_si256(a.v, b.v)}; }
  LANES_INLINE friend Ints operator^(Ints a, Ints b) { return {_mm256_xor_si256(a.v, b.v)}; }
  LANES_INLINE friend Ints operator<<(Ints a, int bits) { return {_mm256_slli_epi32(a.v, bits)}; }
  LANES_INLINE friend Ints operator>>(Ints a, int bits) { return {_mm256_srli_epi32(a.v, bits)}; }
  LANES_INLINE friend Ints addBytes(Ints a, Ints b) { return {_mm256_add_epi8(a.v, b.v)}; }
};

template <>
struct Channels<Avx2> {
  __m256i v;

  LANES_INLINE static Channels splat(std::uint16_t x) { return {_mm256_set1_epi16(static_cast<short>(x))}; }
  LANES_INLINE friend Channels operator+(Channels a, Channels b) { return {_mm256_add_epi16(a.v, b.v)}; }
  LANES_INLINE friend Channels operator-(Channels a, Channels b) { return {_mm256_sub_epi16(a.v, b.v)}; }
  LANES_INLINE friend Channels scale255(Channels x, Channels by) {
    const __m256i t = _mm256_mullo_epi16(x.v, by.v);
    return {_mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), _mm256_set1_epi16(0x80)), 8)};
  }
  LANES_INLINE friend Channels mulQ15(Channels a, Channels b) { return {_mm256_mulhrs_epi16(a.v, b.v)}; }
  LANES_INLINE friend Channels alphaOfEach(Channels a) {
    return {_mm256_shufflehi_epi16(_mm256_shufflelo_epi16(a.v, 0xFF), 0xFF)};
  }
  LANES_INLINE friend Ints<Avx2> narrow(Channels low, Channels high) {
    return {_mm256_packus_epi16(low.v, high.v)};
  }
};

LANES_INLINE Ints<Avx2> truncate(Floats<Avx2> a) {
  return {_mm256_cvttps_epi32(a.v)};
}
LANES_INLINE Ints<Avx2> roundToInt(Floats<Avx2> a) {
  return {_mm256_cvtps_epi32(a.v)};
}
LANES_INLINE Ints<Avx2> floorToInt(Floats<Avx2> a) {
  return {_mm256_cvtps_epi32(_mm256_floor_ps(a.v))};
}
LANES_INLINE Ints<Avx2> ceilToInt(Floats<Avx2> a) {
  return {_mm256_cvtps_epi32(_mm256_ceil_ps(a.v))};
}
LANES_INLINE Channels<Avx2> widenLow(Ints<Avx2> a) {
  return {_mm256_unpacklo_epi8(a.v, _mm256_setzero_si256())};
}
LANES_INLINE Channels<Avx2> widenHigh(Ints<Avx2> a) {
  return {_mm256_unpackhi_epi8(a.v, _mm256_setzero_si256())};
}
LANES_INLINE Channels<Avx2> spreadLow(Ints<Avx2> a) {
  const __m256i pairs = _mm256_or_si256(a.v, _mm256_slli_epi32(a.v, 16));
  return {_mm256_unpacklo_epi32(pairs, pairs)};
}
LANES_INLINE Channels<Avx2> spreadHigh(Ints<Avx2> a) {
  const __m256i pairs = _mm256_or_si256(a.v, _mm256_slli_epi32(a.v, 16));
  return {_mm256_unpackhi_epi32(pairs, pairs)};
}

#endif

// ---- pixel arithmetic, written once over the lanes ----

// Pixels under a constant premultiplied `source` whose inverse alpha
// (255 − α) is in every lane of `inverseAlpha`.
template <class Isa>
LANES_INLINE Ints<Isa> sourceOverConstant(Ints<Isa> dst, Ints<Isa> source, Channels<Isa> inverseAlpha) {
  return addBytes(narrow(scale255(widenLow(dst), inverseAlpha), scale255(widenHigh(dst), inverseAlpha)),
                  source);
}

// Premultiplied source pixels over destination pixels, each by its own
// alpha: s + d × (255 − αs) / 255.
template <class Isa>
LANES_INLINE Ints<Isa> sourceOverEach(Ints<Isa> dst, Ints<Isa> src) {
  const Ints<Isa> inverse = (src >> 24) ^ Ints<Isa>::splat(0xff);
  return addBytes(
      narrow(scale255(widenLow(dst), spreadLow(inverse)), scale255(widenHigh(dst), spreadHigh(inverse))),
      src);
}

// The premultiplied pixel `source` in channel lanes (both halves alike).
template <class Isa>
LANES_INLINE Channels<Isa> wideSource(std::uint32_t source) {
  return widenLow(Ints<Isa>::splat(source));
}

// A source scaled by the coverage of each pixel, ready to blend: its
// channels and their inverse alphas in the low and high halves' lanes.
template <class Isa>
struct CoveredSource {
  Channels<Isa> low, high, inverseLow, inverseHigh;
};

// `wide` (wideSource()) scaled by `cover` (0..255 in each lane).
template <class Isa>
LANES_INLINE CoveredSource<Isa> coveredSource(Ints<Isa> cover, Channels<Isa> wide) {
  const Channels<Isa> all = Channels<Isa>::splat(255);
  const Channels<Isa> low = scale255(wide, spreadLow(cover)), high = scale255(wide, spreadHigh(cover));
  return {low, high, all - alphaOfEach(low), all - alphaOfEach(high)};
}

// Premultiplied pixels under a covered source: Qt's arithmetic, pixel for pixel.
template <class Isa>
LANES_INLINE Ints<Isa> coveredOver(Ints<Isa> dst, const CoveredSource<Isa>& covered) {
  return narrow(scale255(widenLow(dst), covered.inverseLow) + covered.low,
                scale255(widenHigh(dst), covered.inverseHigh) + covered.high);
}

// clamp(cover, 0, 1) × 255, rounded, in each lane.
template <class Isa>
LANES_INLINE Ints<Isa> coverBytes(Floats<Isa> cover) {
  using F = Floats<Isa>;
  cover = min(max(cover, F::splat(0.0f)), F::splat(1.0f));
  return truncate(mulAdd(cover, F::splat(255.0f), F::splat(0.5f)));
}

// row[i] = max(row[i], the low byte of lane i), for every lane.
template <class Isa>
LANES_INLINE void mergeMax(std::uint8_t* row, Ints<Isa> bytes) {
  alignas(8) std::uint8_t lanes[8];
  bytes.storeBytes(lanes);
  for (int i = 0; i < Ints<Isa>::kCount; ++i) row[i] = row[i] > lanes[i] ? row[i] : lanes[i];
}

// The bits RGB32 pixels keep set (their alpha byte), or none.
template <class Isa>
LANES_INLINE Ints<Isa> opaqueBits(bool opaque) {
  return Ints<Isa>::splat(opaque ? 0xff000000u : 0u);
}

}  // namespace
}  // namespace tessaly::raster::lanes
