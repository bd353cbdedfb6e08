#pragma once
// The helpers every contour kernel file shares: segment boxes, column marks
// and the four-column blend. Each kernel file includes this under its own
// instruction-set flags, so everything here has internal linkage (a copy per
// file, never one shared body built for another processor).

#include <emmintrin.h>
#include <algorithm>
#include <cstdint>

#include "raster/ContourTile.h"
#include "raster/Target.h"
#include "raster/kernels/Sse2Coverage.h"

namespace tessaly::raster::contour {

namespace {

// Every helper here is forced inline: called out of line from an AVX2
// kernel, its SSE2 code would run with the wide registers' upper halves in
// use, which costs dearly on each switch.
#define CONTOUR_INLINE [[gnu::always_inline]] inline

// floor and ceil of values well inside the int range, without a libm call.
CONTOUR_INLINE int floorToInt(float v) {
  const int i = static_cast<int>(v);
  return i - (v < static_cast<float>(i) ? 1 : 0);
}
CONTOUR_INLINE int ceilToInt(float v) {
  const int i = static_cast<int>(v);
  return i + (v > static_cast<float>(i) ? 1 : 0);
}

// A squared distance beyond any stroke's reach.
constexpr float kFarSquared = 1e30f;

// One segment in tile-relative pixels (the tile's top-left corner at 0, so
// pixel (x, y) has its centre at x + 0.5, y + 0.5), and the box of pixels
// whose centres may lie within reach of it, inside the tile.
struct Segment {
  float ax, ay, dx, dy;
  float inverseSquared;  // 1 / (dx² + dy²), or 0 for a point
  int left, right, top, bottom;
};

CONTOUR_INLINE bool segmentIn(const DistanceTile& tile, Point a, Point b, Point offset, float reach,
                              Segment& s) {
  s.ax = static_cast<float>(a.x() + offset.x() - tile.area.left());
  s.ay = static_cast<float>(a.y() + offset.y() - tile.area.top());
  s.dx = static_cast<float>(b.x() - a.x());
  s.dy = static_cast<float>(b.y() - a.y());
  const float squared = s.dx * s.dx + s.dy * s.dy;
  s.inverseSquared = squared > 0 ? 1.0f / squared : 0.0f;
  constexpr float kFar = 1e6f;
  const float low = -reach - 0.5f, high = reach - 0.5f;
  s.left = std::max(0, ceilToInt(std::max(std::min(s.ax, s.ax + s.dx) + low, -kFar)));
  s.right = std::min(tile.area.width() - 1, floorToInt(std::min(std::max(s.ax, s.ax + s.dx) + high, kFar)));
  s.top = std::max(0, ceilToInt(std::max(std::min(s.ay, s.ay + s.dy) + low, -kFar)));
  s.bottom = std::min(tile.area.height() - 1, floorToInt(std::min(std::max(s.ay, s.ay + s.dy) + high, kFar)));
  return s.left <= s.right && s.top <= s.bottom;
}

// Bits from..to (0..63) of a word.
CONTOUR_INLINE std::uint64_t bitRange(int from, int to) {
  return (~0ull >> (63 - to)) & (~0ull << from);
}

// Sets the bits of columns left..right (of a segment's box) on a row of
// marks; `oneWord` holds those bits when the row is one word long.
CONTOUR_INLINE void markColumns(std::uint64_t* row, int words, std::uint64_t oneWord, int left, int right) {
  if (words == 1) {
    row[0] |= oneWord;
    return;
  }
  for (int word = left / 64; word <= right / 64; ++word)
    row[word] |= bitRange(std::max(left - word * 64, 0), std::min(right - word * 64, 63));
}

// The columns to blend on one row, in steps of `lanes` columns each starting
// at the first marked column the steps before did not reach.
class MarkedSteps {
 public:
  CONTOUR_INLINE MarkedSteps(const std::uint64_t* words, int count, int lanes)
      : words_(words), count_(count), lanes_(lanes), bits_(words[0]) {}

  CONTOUR_INLINE bool next(int& column) {
    while (bits_ == 0) {
      if (++word_ >= count_) return false;
      bits_ = words_[word_];
      dropReached();
    }
    column = word_ * 64 + __builtin_ctzll(bits_);
    reached_ = column + lanes_;
    dropReached();
    return true;
  }

 private:
  CONTOUR_INLINE void dropReached() {
    const int skip = reached_ - word_ * 64;
    if (skip > 0) bits_ = skip >= 64 ? 0 : bits_ & (~0ull << skip);
  }

  const std::uint64_t* words_;
  int count_, lanes_;
  int word_ = 0, reached_ = 0;
  std::uint64_t bits_;
};

// Blends four columns from `x` of a tile row (`nearest` its distances,
// `pixels` its first pixel) with Qt's arithmetic; pixels past the tile's
// width are left alone, and stored back one by one past `lastWholeStep`.
CONTOUR_INLINE void blendFourColumns(const float* nearest, std::uint32_t* pixels, int x, int width,
                                     int lastWholeStep, const Target& target, float reach,
                                     std::uint32_t source, __m128i wideSource, __m128i opaque) {
  const int valid = std::min(4, width - x);
  const std::uint32_t cover =
      coverage::packBytes(coverage::bytesFromDistances(_mm_sqrt_ps(_mm_loadu_ps(nearest + x)), reach, valid));
  // Blended even with no coverage (leaving the pixels as they were): a
  // branch on it would be mispredicted often along a jagged line.
  if (x <= lastWholeStep) {
    auto* at = reinterpret_cast<__m128i*>(pixels + x);
    _mm_storeu_si128(at, _mm_or_si128(coverage::blendFour(_mm_loadu_si128(at), cover, wideSource), opaque));
    return;
  }
  for (int lane = 0; lane < valid; ++lane)
    target.blendPixel(pixels + x + lane, source, static_cast<std::uint8_t>(cover >> (8 * lane)));
}

CONTOUR_INLINE __m128i opaqueBits(const Target& target) {
  return _mm_set1_epi32(target.format() == PixelFormat::rgb32 ? static_cast<int>(0xff000000u) : 0);
}

}  // namespace

}  // namespace tessaly::raster::contour
