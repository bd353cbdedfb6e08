#pragma once
// The contour kernels (ContourTile.h), a group of lanes a step (Lanes.h):
// segments measured into the tile's distances one after another, then the
// marked columns of each row blended (see StepBlend). Internal
// linkage: each kernel file instantiates it for its own instruction set.

#include <algorithm>
#include <cstdint>

#include "raster/ContourTile.h"
#include "raster/Target.h"
#include "raster/kernels/Lanes.h"

namespace tessaly::raster::contour {
namespace {

using lanes::Channels;
using lanes::Floats;
using lanes::Ints;

// A squared distance beyond any stroke's reach.
constexpr float kFarSquared = 1e30f;

// Up to one group of consecutive segments, set up side by side, in
// tile-relative pixels (the tile's top-left corner at 0, so pixel (x, y) has
// its centre at x + 0.5, y + 0.5): each from (ax, ay) by (dx, dy), and the
// box of pixels whose centres may lie within reach of it (clamped to the
// tile where it is used).
template <class Isa>
struct SegmentBatch {
  static constexpr int kLanes = Floats<Isa>::kCount;
  alignas(32) float ax[kLanes], ay[kLanes], dx[kLanes], dy[kLanes];
  alignas(32) float inverseSquared[kLanes];  // 1 / (dx² + dy²), or 0 for a point
  alignas(32) std::uint32_t left[kLanes], right[kLanes], top[kLanes], bottom[kLanes];
};

// Sets up the segments from points[first] on (at most one group, `count`
// points in all) in `batch`; answers how many.
template <class Isa>
LANES_INLINE int setUpBatch(const DistanceTile& tile, const Point* points, int first, int count, Point offset,
                            float reach, SegmentBatch<Isa>& batch) {
  using F = Floats<Isa>;
  constexpr int kLanes = F::kCount;
  const int segments = std::min(kLanes, count - 1 - first);
  // The points in tile-relative pixels; the last one repeated past the end.
  alignas(32) float xs[2 * kLanes], ys[2 * kLanes];
  const double originX = offset.x() - tile.area.left(), originY = offset.y() - tile.area.top();
  for (int k = 0; k <= segments; ++k) {
    xs[k] = static_cast<float>(points[first + k].x() + originX);
    ys[k] = static_cast<float>(points[first + k].y() + originY);
  }
  for (int k = segments + 1; k <= kLanes; ++k) {
    xs[k] = xs[segments];
    ys[k] = ys[segments];
  }
  const F ax = F::load(xs), ay = F::load(ys), bx = F::load(xs + 1), by = F::load(ys + 1);
  const F dx = bx - ax, dy = by - ay, zero = F::splat(0.0f);
  const F squared = mulAdd(dx, dx, dy * dy);
  ax.store(batch.ax);
  ay.store(batch.ay);
  dx.store(batch.dx);
  dy.store(batch.dy);
  select(squared > zero, F::splat(1.0f) / squared, zero).store(batch.inverseSquared);
  // The pixels whose centres lie within reach of the segment's box,
  // coordinates kept within ±10⁶ px (well inside the int range).
  const F low = F::splat(-reach - 0.5f), high = F::splat(reach - 0.5f);
  const auto withinReason = [](F v) { return min(max(v, F::splat(-1e6f)), F::splat(1e6f)); };
  ceilToInt(withinReason(min(ax, bx) + low)).store(batch.left);
  floorToInt(withinReason(max(ax, bx) + high)).store(batch.right);
  ceilToInt(withinReason(min(ay, by) + low)).store(batch.top);
  floorToInt(withinReason(max(ay, by) + high)).store(batch.bottom);
  return segments;
}

// Bits from..to (0..63) of a word.
LANES_INLINE std::uint64_t bitRange(int from, int to) {
  return (~0ull >> (63 - to)) & (~0ull << from);
}

// Sets the bits of columns left..right (of a segment's box) on a row of
// marks; `oneWord` holds those bits when the row is one word long.
LANES_INLINE void markColumns(std::uint64_t* row, int words, std::uint64_t oneWord, int left, int right) {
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
  LANES_INLINE MarkedSteps(const std::uint64_t* words, int count, int lanes)
      : words_(words), count_(count), lanes_(lanes), bits_(words[0]) {}

  LANES_INLINE bool next(int& column) {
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
  LANES_INLINE void dropReached() {
    const int skip = reached_ - word_ * 64;
    if (skip > 0) bits_ = skip >= 64 ? 0 : bits_ & (~0ull << skip);
  }

  const std::uint64_t* words_;
  int count_, lanes_;
  int word_ = 0, reached_ = 0;
  std::uint64_t bits_;
};

// The squared distances of one step of pixels (columns `rx` from the
// segment's start, `ry` the row's centre from it, `along` their projection
// onto the segment, unclamped) lowered into `nearest`.
template <class Isa>
LANES_INLINE void measureStep(float* nearest, Floats<Isa> rx, Floats<Isa> ry, Floats<Isa> along,
                              Floats<Isa> dx, Floats<Isa> dy) {
  using F = Floats<Isa>;
  along = min(max(along, F::splat(0.0f)), F::splat(1.0f));
  const F ex = negMulAdd(along, dx, rx), ey = negMulAdd(along, dy, ry);
  min(F::load(nearest), mulAdd(ex, ex, ey * ey)).store(nearest);
}

// Measures the segments joining `count` points (see ContourTile.h).
template <class Isa>
void measurePolyline(const DistanceTile& tile, const Point* points, int count, Point offset, float reach) {
  using F = Floats<Isa>;
  constexpr int kLanes = F::kCount;
  // Copied: the compiler cannot tell the tile's fields from the buffers written.
  const std::ptrdiff_t stride = tile.stride, words = tile.words;
  const std::ptrdiff_t height = tile.area.height();
  const int lastColumn = tile.area.width() - 1, lastRow = tile.area.height() - 1;
  // Whole groups: the rows are a multiple of eight floats, and the marks
  // have room for three words more.
  for (float *at = tile.nearest, *end = at + height * stride; at < end; at += kLanes)
    F::splat(kFarSquared).store(at);
  for (auto *at = reinterpret_cast<std::uint32_t*>(tile.measured), *end = at + 2 * height * words; at < end;
       at += kLanes)
    Ints<Isa>::splat(0).store(at);
  const F centres = F::iota() + F::splat(0.5f), one = F::splat(1.0f);
  SegmentBatch<Isa> batch;
  for (int first = 0; first < count - 1; first += kLanes) {
    const int segments = setUpBatch(tile, points, first, count, offset, reach, batch);
    for (int k = 0; k < segments; ++k) {
      const int left = std::max(0, static_cast<int>(batch.left[k]));
      const int right = std::min(lastColumn, static_cast<int>(batch.right[k]));
      const int top = std::max(0, static_cast<int>(batch.top[k]));
      const int bottom = std::min(lastRow, static_cast<int>(batch.bottom[k]));
      if (left > right || top > bottom) continue;
      const F dx = F::splat(batch.dx[k]), dy = F::splat(batch.dy[k]);
      const float inverse = batch.inverseSquared[k];
      const F alongX = F::splat(batch.dx[k] * inverse), alongStep = F::splat(batch.dy[k] * inverse);
      const std::uint64_t oneWord = words == 1 ? bitRange(left, right) : 0;
      // Relative to the segment's start: the first step's column centres, and the top row's centre.
      const F rx = centres + F::splat(static_cast<float>(left) - batch.ax[k]);
      const F rxAlong = rx * alongX;
      const float firstRy = static_cast<float>(top) + 0.5f - batch.ay[k];
      F ry = F::splat(firstRy), ryAlong = F::splat(firstRy * batch.dy[k] * inverse);
      float* nearest = tile.nearest + top * stride + left;
      std::uint64_t* marks = tile.measured + top * words;
      if (right - left < kLanes && words == 1) {  // one step a row (a contour's segments): the short loop
        for (int y = top; y <= bottom; ++y, nearest += stride, ++marks) {
          *marks |= oneWord;
          measureStep<Isa>(nearest, rx, ry, rxAlong + ryAlong, dx, dy);
          ry = ry + one;
          ryAlong = ryAlong + alongStep;
        }
        continue;
      }
      for (int y = top; y <= bottom; ++y, nearest += stride, marks += words) {
        markColumns(marks, static_cast<int>(words), oneWord, left, right);
        measureStep<Isa>(nearest, rx, ry, rxAlong + ryAlong, dx, dy);
        for (int x = kLanes; x <= right - left; x += kLanes) {
          const F stepRx = rx + F::splat(static_cast<float>(x));
          measureStep<Isa>(nearest + x, stepRx, ry, mulAdd(stepRx, alongX, ryAlong), dx, dy);
        }
        ry = ry + one;
        ryAlong = ryAlong + alongStep;
      }
    }
  }
}

// One step of pixels of a tile row under the coverage of their squared
// distances: whole (premultiplied and RGB32 pixels, the step inside the
// writable columns) on 16-bit lanes as out = dst + c·(src − α·dst), c the
// coverage and α the source's alpha as fractions of 1 in 15-bit fixed point
// (one rounding each, within a level or two of Qt's arithmetic); else pixel by
// pixel up to the tile's width, with Qt's.
template <class Isa>
class StepBlend {
 public:
  LANES_INLINE StepBlend(const DistanceTile& tile, const Target& target, float reach, std::uint32_t source)
      : target_(target),
        source_(source),
        width_(tile.area.width()),
        lastWholeStep_(target.format() == PixelFormat::argb32 ? -1 : tile.lastWritable - (kLanes - 1)),
        wide_(lanes::wideSource<Isa>(source)),
        alphaQ15_(Channels<Isa>::splat(static_cast<std::uint16_t>(
            std::min(32767, (static_cast<int>(source >> 24) * 32768 + 127) / 255)))),
        opaque_(lanes::opaqueBits<Isa>(target.format() == PixelFormat::rgb32)),
        reach_(Floats<Isa>::splat(reach)) {}

  // The step from column `x` of a row (`nearest` its distances, `pixels` its first pixel).
  // Blended even with no coverage (leaving the pixels as they were): a
  // branch on it would be mispredicted often along a jagged line.
  LANES_INLINE void blend(const float* nearest, std::uint32_t* pixels, int x) const {
    using F = Floats<Isa>;
    const F cover = min(max(reach_ - sqrt(F::load(nearest + x)), F::splat(0.0f)), F::splat(1.0f));
    if (x <= lastWholeStep_) {
      const Ints<Isa> coverQ15 = roundToInt(cover * F::splat(32767.0f));
      const Ints<Isa> dst = Ints<Isa>::load(pixels + x);
      const Channels<Isa> low = widenLow(dst), high = widenHigh(dst);
      const Channels<Isa> towardLow = wide_ - mulQ15(low, alphaQ15_),
                          towardHigh = wide_ - mulQ15(high, alphaQ15_);
      (narrow(low + mulQ15(towardLow, spreadLow(coverQ15)), high + mulQ15(towardHigh, spreadHigh(coverQ15))) |
       opaque_)
          .store(pixels + x);
      return;
    }
    alignas(32) std::uint32_t bytes[kLanes];
    lanes::coverBytes(cover).store(bytes);
    const int valid = std::min(kLanes, width_ - x);
    for (int lane = 0; lane < valid; ++lane)
      target_.blendPixel(pixels + x + lane, source_, static_cast<std::uint8_t>(bytes[lane]));
  }

 private:
  static constexpr int kLanes = Ints<Isa>::kCount;
  const Target& target_;
  std::uint32_t source_;
  int width_, lastWholeStep_;
  Channels<Isa> wide_, alphaQ15_;
  Ints<Isa> opaque_;
  Floats<Isa> reach_;
};

// Blends `source` under the marked pixels of `tile` (see ContourTile.h).
template <class Isa>
void blendTile(const DistanceTile& tile, const Target& target, float reach, std::uint32_t source) {
  constexpr int kLanes = Ints<Isa>::kCount;
  const StepBlend<Isa> step(tile, target, reach, source);
  const int height = tile.area.height();
  const std::ptrdiff_t stride = tile.stride;
  const float* nearest = tile.nearest;
  if (tile.words == 1) {  // a tile up to 64 columns wide (a note's contour): one word of marks a row
    // Copied: the compiler cannot tell the tile's and target's fields from the pixels written.
    const std::uint64_t* const marks = tile.measured;
    std::uint32_t* pixels = target.row(tile.area.top()) + tile.area.left();
    const std::ptrdiff_t rowLength = target.rowLength();
    for (int y = 0; y < height; ++y, nearest += stride, pixels += rowLength) {
      for (std::uint64_t bits = marks[y]; bits != 0;) {
        const int x = __builtin_ctzll(bits);
        step.blend(nearest, pixels, x);
        bits = x < 64 - kLanes ? bits & (~0ull << (x + kLanes)) : 0;
      }
    }
    return;
  }
  for (int y = 0; y < height; ++y, nearest += stride) {
    std::uint32_t* pixels = target.row(tile.area.top() + y) + tile.area.left();
    MarkedSteps steps(tile.measured + static_cast<std::ptrdiff_t>(y) * tile.words, tile.words, kLanes);
    for (int x = 0; steps.next(x);) step.blend(nearest, pixels, x);
  }
}

}  // namespace
}  // namespace tessaly::raster::contour
