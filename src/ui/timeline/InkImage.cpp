#include "ui/timeline/InkImage.h"

#include <immintrin.h>
#include <algorithm>
#include <cmath>

#include "raster/kernels/Sse2Coverage.h"
#include "ui/timeline/PixelBlend.h"

namespace tessaly {

namespace {

// Four premultiplied source pixels over four destination pixels, each by its
// own alpha: s + d × (255 − αs) / 255 with Qt's rounding.
inline __m128i sourceOverEach(__m128i dst, __m128i src) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i inverse = _mm_xor_si128(_mm_srli_epi32(src, 24), _mm_set1_epi32(0xff));
  // Each pixel's inverse alpha in all four of its 16-bit channel lanes.
  const __m128i pairs = _mm_or_si128(inverse, _mm_slli_epi32(inverse, 16));
  const __m128i inverseLo = _mm_unpacklo_epi32(pairs, pairs), inverseHi = _mm_unpackhi_epi32(pairs, pairs);
  const __m128i lo = raster::coverage::scale255(_mm_unpacklo_epi8(dst, zero), inverseLo);
  const __m128i hi = raster::coverage::scale255(_mm_unpackhi_epi8(dst, zero), inverseHi);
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

// Eight pixels at a time: the same arithmetic in 256-bit lanes.
__attribute__((target("avx2"))) void blendRowAvx2(std::uint32_t* dst, const std::uint16_t* src, int count) {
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

void blendRow(std::uint32_t* dst, const std::uint16_t* src, int count) {
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    auto* at = reinterpret_cast<__m128i*>(dst + i);
    _mm_storeu_si128(at, sourceOverEach(_mm_loadu_si128(at), expandFour(src + i)));
  }
  for (; i < count; ++i)
    if (src[i] != 0) dst[i] = sourceOver(dst[i], expand(src[i]));
}

}  // namespace

InkImage::InkImage(const QImage& image) {
  rows_.resize(static_cast<std::size_t>(std::max(0, image.height())));
  for (int y = 0; y < image.height(); ++y) {
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
    int first = 0, end = image.width();
    while (first < end && pixels[first] == 0) ++first;
    while (end > first && pixels[end - 1] == 0) --end;
    rows_[static_cast<std::size_t>(y)] = {static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(end),
                                          static_cast<std::uint32_t>(pixels_.size())};
    for (int x = first; x < end; ++x) {
      const std::uint32_t pixel = pixels[x];
      const std::uint32_t grey = pixel & 0xFFu;
      // Only grey pixels pack; an image with colour is left to the painter.
      if (pixel != ((pixel & 0xFF000000u) | (grey * 0x010101u))) {
        rows_.clear();
        pixels_.clear();
        grey_ = false;
        return;
      }
      pixels_.push_back(static_cast<std::uint16_t>(((pixel >> 24) << 8) | grey));
    }
    // Transparent pixels up to a whole group of eight: blending them leaves
    // the target as it was, so a row needs no ragged end.
    pixels_.resize(pixels_.size() + static_cast<std::size_t>((8 - (end - first) % 8) % 8), 0);
  }
}

InkImage::View InkImage::view() const {
  return {rows_.data(), pixels_.data(), static_cast<std::uint32_t>(rows_.size()),
          static_cast<std::uint32_t>(pixels_.size()), grey_};
}

void InkImage::prefetch(const View& view) {
  constexpr std::size_t kLine = 64;
  const auto* rows = reinterpret_cast<const char*>(view.rows);
  for (std::size_t at = 0; at < view.rowCount * sizeof(Row); at += kLine) __builtin_prefetch(rows + at);
  const auto* pixels = reinterpret_cast<const char*>(view.pixels);
  for (std::size_t at = 0; at < view.pixelCount * sizeof(std::uint16_t); at += kLine)
    __builtin_prefetch(pixels + at);
}

// The rows of one label, each from its first inked column: a whole number
// of groups of eight where the clip leaves room for them, else exactly the
// inked columns inside the clip.
template <typename BlendRow>
inline void blendRows(const RasterTarget& target, const InkImage::Placement& at, BlendRow blendRow) {
  for (int y = at.firstRow; y <= at.lastRow; ++y) {
    const InkImage::Row row = at.rows[y];
    const int from = std::max<int>(row.first, at.clipLeft - at.left);
    const int padded = row.first + ((row.end - row.first + 7) & ~7);
    const int to = padded <= at.clipEnd - at.left ? padded : std::min<int>(row.end, at.clipEnd - at.left);
    if (from >= to) continue;
    blendRow(target.row(at.top + y) + at.left + from, at.pixels + row.offset + (from - row.first), to - from);
  }
}

void blendInkSse2(const RasterTarget& target, const InkPlacement& at) {
  blendRows(target, at, blendRow);
}

__attribute__((target("avx2"))) void blendInkAvx2(const RasterTarget& target, const InkPlacement& at) {
  blendRows(
      target, at,
      [](std::uint32_t * dst, const std::uint16_t* src, int count)
          __attribute__((target("avx2"))) { blendRowAvx2(dst, src, count); });
}

bool InkImage::blend(const View& view, const RasterTarget& target, QPointF topLeft) {
  if (!view.grey || target.format() == QImage::Format_ARGB32) return false;
  // QPainter puts an untransformed image at the nearest whole device pixel.
  const QPointF device = topLeft + target.offset();
  Placement at;
  at.left = static_cast<int>(std::floor(std::clamp(device.x(), -1e6, 1e6) + 0.5));
  at.top = static_cast<int>(std::floor(std::clamp(device.y(), -1e6, 1e6) + 0.5));
  const QRect clip = target.clip();
  at.clipLeft = clip.left();
  at.clipEnd = clip.right() + 1;
  at.firstRow = std::max(0, clip.top() - at.top);
  at.lastRow = std::min(static_cast<int>(view.rowCount), clip.bottom() + 1 - at.top) - 1;
  at.rows = view.rows;
  at.pixels = view.pixels;
  target.kernels().blendInk(target, at);
  return true;
}

}  // namespace tessaly
