#pragma once
// Rounded note bodies a group of lanes at a time (Lanes.h): the straight
// rows as constant groups, the pixels at the ends and beside an arc by
// their covered area. Internal linkage: each kernel file instantiates it
// for its own instruction set.
//
// A corner's coverage uses estimated reciprocals and square roots: the
// terms they scale stay well under a level of coverage.

#include <algorithm>
#include <cstdint>

#include "raster/RoundedBody.h"
#include "raster/Target.h"
#include "raster/kernels/Lanes.h"

namespace tessaly::raster::body {
namespace {

using lanes::Channels;
using lanes::CoveredSource;
using lanes::Floats;
using lanes::Ints;

// 1 / √x to about 1e-7: the estimate and one Newton step.
template <class Isa>
LANES_INLINE Floats<Isa> inverseSqrt(Floats<Isa> x) {
  using F = Floats<Isa>;
  const F r = inverseSqrtEstimate(x);
  return r * (F::splat(1.5f) - (F::splat(0.5f) * x) * (r * r));
}

// The area of a pixel on the inner side of a straight edge `inside` px from
// its centre, the edge's normal (nx, ny) a unit vector: linear while the edge
// crosses two opposite sides, quadratic where it cuts a corner off.
template <class Isa>
LANES_INLINE Floats<Isa> edgeArea(Floats<Isa> inside, Floats<Isa> nx, Floats<Isa> ny) {
  using F = Floats<Isa>;
  const F ax = abs(nx), ay = abs(ny);
  const F a = max(ax, ay), b = min(ax, ay);
  const F half = F::splat(0.5f), one = F::splat(1.0f), zero = F::splat(0.0f);
  const F outer = (a + b) * half;  // beyond ±outer: 0 or 1
  const F inner = (a - b) * half;  // within ±inner: linear
  const F overTwiceAb = reciprocal(max((a + a) * b, F::splat(1e-6f)));
  const F linear = mulAdd(inside, reciprocal(a), half);
  // The corner cut off (or left on) shrinks to nothing at ±outer, and stays so beyond.
  const F fromFull = max(outer - inside, zero), fromEmpty = max(outer + inside, zero);
  const F nearlyFull = negMulAdd(fromFull * fromFull, overTwiceAb, one);
  const F nearlyEmpty = (fromEmpty * fromEmpty) * overTwiceAb;
  const F area = select(inside > inner, nearlyFull, linear);
  return select(inside < zero - inner, nearlyEmpty, area);
}

// The area of pixels at (dx, dy) from the centre of an arc inside the arc's
// tangent nearest to them. A circle's distance is exact; an ellipse of radii
// 1 / overRx, 1 / overRy takes the distance and normal from the first-order
// expansion of g = |(dx / rx, dy / ry)|.
template <class Isa, bool kCircle>
LANES_INLINE Floats<Isa> arcArea(Floats<Isa> dx, Floats<Isa> dy, Floats<Isa> radius, Floats<Isa> overRx,
                                 Floats<Isa> overRy) {
  using F = Floats<Isa>;
  const F tiny = F::splat(1e-12f);
  if constexpr (kCircle) {
    const F squared = max(mulAdd(dx, dx, dy * dy), tiny);
    const F overDistance = inverseSqrt(squared);
    return edgeArea(negMulAdd(squared, overDistance, radius), dx * overDistance, dy * overDistance);
  } else {
    const F u = dx * overRx, v = dy * overRy;
    const F gSquared = max(mulAdd(u, u, v * v), tiny);
    const F g = gSquared * inverseSqrt(gSquared);
    const F gx = u * overRx, gy = v * overRy;
    const F overSlope = inverseSqrtEstimate(max(mulAdd(gx, gx, gy * gy), tiny));
    const F inside = ((F::splat(1.0f) - g) * g) * overSlope;
    return edgeArea(inside, gx * overSlope, gy * overSlope);
  }
}

// The body's horizontal geometry in floats, relative to its first column
// (small numbers keep float precision wherever the body lies).
template <class Isa>
struct Columns {
  Floats<Isa> left, right, cornerLeft, cornerRight, radius, overRx, overRy;
};

// What one row of a body needs: the part of the row inside the body, and in
// a corner row the arcs' vertical distance.
template <class Isa>
struct RowState {
  Floats<Isa> rowCover, arcDy;
  bool inCorner;
};

// The coverage bytes of the group of pixels from local column `x` of a row
// `width` pixels wide (none past it): by the arc beside a corner, else by
// the overlap of the pixel with the body's rows and columns.
template <class Isa, bool kCircle>
LANES_INLINE Ints<Isa> coverOfGroup(int x, int width, const Columns<Isa>& c, const RowState<Isa>& r) {
  using F = Floats<Isa>;
  const F from = F::splat(static_cast<float>(x)) + F::iota();
  const F to = from + F::splat(1.0f);
  F cover = min(r.rowCover, min(to, c.right) - max(from, c.left));
  if (r.inCorner) {
    const F centre = from + F::splat(0.5f);
    const F leftArc = centre<c.cornerLeft, rightArc = centre> c.cornerRight;
    const F arcDx = centre - select(leftArc, c.cornerLeft, c.cornerRight);
    cover = select(leftArc | rightArc, arcArea<Isa, kCircle>(arcDx, r.arcDy, c.radius, c.overRx, c.overRy),
                   cover);
  }
  return lanes::coverBytes(cover) & Ints<Isa>::firstLanes(width - x);
}

// A group's coverage, and (for premultiplied pixels) the source it scales.
template <class Isa>
struct Group {
  Ints<Isa> cover;
  CoveredSource<Isa> covered;
};

// Where a row writes: its pixels from the body's first column, the body's
// width, and `room` pixels in the row's buffer (whole groups may run past
// the body, covering nothing there, up to the end of the buffer; past it
// the group is masked).
template <class Isa, bool kStraight>
struct RowWriter {
  const Target& target;
  std::uint32_t* pixels;
  int width, room;
  std::uint32_t source;
  Ints<Isa> opaque;

  // Blends the group of pixels from local column `x`; the pixels past the
  // width are written back unchanged. Straight alpha goes pixel by pixel.
  LANES_INLINE void blend(int x, const Group<Isa>& group) const {
    constexpr int kLanes = Ints<Isa>::kCount;
    const int count = std::min(kLanes, width - x);
    if constexpr (kStraight) {
      alignas(32) std::uint32_t cover[kLanes];
      group.cover.store(cover);
      for (int lane = 0; lane < count; ++lane)
        target.blendPixel(pixels + x + lane, source, static_cast<std::uint8_t>(cover[lane]));
    } else {
      const Ints<Isa> opaqueInside = opaque & Ints<Isa>::firstLanes(width - x);
      if (x + kLanes <= room)
        (lanes::coveredOver(Ints<Isa>::load(pixels + x), group.covered) | opaqueInside).store(pixels + x);
      else
        (lanes::coveredOver(Ints<Isa>::loadFirst(pixels + x, count), group.covered) | opaqueInside)
            .storeFirst(pixels + x, count);
    }
  }

  // Blends the constant `spanSource` into local columns [from, to), whole groups.
  LANES_INLINE void blendConstant(int from, int to, std::uint32_t spanSource) const {
    if constexpr (kStraight) {
      target.blendSpan(pixels + from, to - from, spanSource);
    } else {
      constexpr int kLanes = Ints<Isa>::kCount;
      const Ints<Isa> span = Ints<Isa>::splat(spanSource) | opaque;
      if (spanSource >> 24 == 255) {
        for (int x = from; x < to; x += kLanes) span.store(pixels + x);
        return;
      }
      const auto inverseAlpha = Channels<Isa>::splat(static_cast<std::uint16_t>(255 - (spanSource >> 24)));
      for (int x = from; x < to; x += kLanes)
        (lanes::sourceOverConstant(Ints<Isa>::load(pixels + x), span, inverseAlpha) | opaque)
            .store(pixels + x);
    }
  }
};

// A row's groups: covered ones before leadingEnd, constant ones from there
// to constantTo, covered ones after.
struct RowLayout {
  int leadingEnd, constantTo;
};

// The layout of a row `width` pixels wide whose constant coverage spans local
// columns spanFrom..spanTo, in groups of `kLanes`.
template <int kLanes>
LANES_INLINE RowLayout rowLayout(int spanFrom, int spanTo, int width) {
  spanFrom = std::max(0, spanFrom);
  spanTo = std::min(width - 1, spanTo);
  const int constantFrom = (spanFrom + kLanes - 1) & ~(kLanes - 1);
  const int constantTo = constantFrom + std::max(0, spanTo + 1 - constantFrom) / kLanes * kLanes;
  return {std::min(constantFrom, width), constantTo};
}

template <class Isa, bool kCircle, bool kStraight>
void fillBody(const Target& target, const RoundedBody& b) {
  using F = Floats<Isa>;
  constexpr int kLanes = Ints<Isa>::kCount;
  const Channels<Isa> wide = lanes::wideSource<Isa>(b.source);
  const double origin = b.firstColumn;
  const Columns<Isa> columns{F::splat(static_cast<float>(b.left - origin)),
                             F::splat(static_cast<float>(b.right - origin)),
                             F::splat(static_cast<float>(b.cornerLeft - origin)),
                             F::splat(static_cast<float>(b.cornerRight - origin)),
                             F::splat(b.rx),
                             F::splat(1.0f / b.rx),
                             F::splat(1.0f / b.ry)};
  const int width = b.lastColumn - b.firstColumn + 1;
  const auto group = [&](int x, const RowState<Isa>& state) __attribute__((always_inline)) {
    Group<Isa> g{coverOfGroup<Isa, kCircle>(x, width, columns, state), {}};
    if constexpr (!kStraight) g.covered = lanes::coveredSource(g.cover, wide);
    return g;
  };
  RowWriter<Isa, kStraight> writer{target,   nullptr,
                                   width,    target.rowLength() - b.firstColumn,
                                   b.source, lanes::opaqueBits<Isa>(target.format() == PixelFormat::rgb32)};
  // Rows wholly inside, away from the corners, share the coverage of their
  // first and last groups.
  Group<Isa> firstOfPlainRow{}, lastOfPlainRow{};
  bool plainRowKnown = false;
  // Where the groups of constant coverage lie: the same in every corner row,
  // and in every row between them.
  const RowLayout cornerLayout = rowLayout<kLanes>(std::max(b.innerLeft, b.arcLeft) - b.firstColumn,
                                                   std::min(b.innerRight, b.arcRight) - b.firstColumn, width);
  const RowLayout sideLayout =
      rowLayout<kLanes>(b.innerLeft - b.firstColumn, b.innerRight - b.firstColumn, width);
  for (int y = b.firstRow; y <= b.lastRow; ++y) {
    const double centreY = y + 0.5;
    const bool edgeRow = y == b.firstRow || y == b.lastRow;
    const double rowCover = edgeRow ? pixelOverlap(y, b.top, b.bottom) : 1.0;
    const bool inCorner = centreY < b.cornerTop || centreY > b.cornerBottom;
    const double arcY = centreY < b.cornerTop ? b.cornerTop : b.cornerBottom;
    const RowState<Isa> state{F::splat(static_cast<float>(rowCover)),
                              F::splat(static_cast<float>(centreY - arcY)), inCorner};
    const RowLayout& layout = inCorner ? cornerLayout : sideLayout;
    const auto spanCover =
        edgeRow ? static_cast<std::uint32_t>(std::clamp(rowCover, 0.0, 1.0) * 255.0 + 0.5) : 255u;
    const bool plainRow = !inCorner && spanCover == 255;
    writer.pixels = target.row(y) + b.firstColumn;
    if (plainRow && !plainRowKnown) {
      if (layout.leadingEnd > 0) firstOfPlainRow = group(0, state);
      if (layout.constantTo < width) lastOfPlainRow = group(layout.constantTo, state);
      plainRowKnown = true;
    }
    // Groups before the constant ones (in a plain row, the first group only).
    int x = 0;
    for (; x < layout.leadingEnd; x += kLanes) writer.blend(x, plainRow ? firstOfPlainRow : group(x, state));
    if (x < layout.constantTo) {
      writer.blendConstant(x, layout.constantTo, spanCover == 255 ? b.source : byteMul(b.source, spanCover));
      x = layout.constantTo;
    }
    // Groups after them (in a plain row, the last group only).
    for (; x < width; x += kLanes) writer.blend(x, plainRow ? lastOfPlainRow : group(x, state));
  }
}

// Draws `body` into `target` in any 32-bit format.
template <class Isa>
LANES_INLINE void fill(const Target& target, const RoundedBody& body) {
  const bool straight = target.format() == PixelFormat::argb32;
  if (body.rx == body.ry)
    straight ? fillBody<Isa, true, true>(target, body) : fillBody<Isa, true, false>(target, body);
  else
    straight ? fillBody<Isa, false, true>(target, body) : fillBody<Isa, false, false>(target, body);
}

}  // namespace
}  // namespace tessaly::raster::body
