#pragma once
// Constant spans and coverage rows blended source-over into premultiplied
// or RGB32 pixels, a group of lanes at a time (Lanes.h), with Blend.h's
// arithmetic exactly. Internal linkage: each kernel file instantiates it
// for its own instruction set.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "raster/kernels/Lanes.h"

namespace tessaly::raster::spans {
namespace {

// `premultiplied` over `count` pixels; `opaque` keeps each alpha byte at 255.
template <class Isa>
LANES_INLINE void blendSpan(std::uint32_t* pixels, int count, std::uint32_t premultiplied, bool opaque) {
  using I = lanes::Ints<Isa>;
  constexpr int kLanes = I::kCount;
  if (count <= 0 || premultiplied == 0) return;
  const std::uint32_t alpha = premultiplied >> 24;
  if (alpha == 255) {
    std::fill(pixels, pixels + count, premultiplied);
    return;
  }
  // An RGB32 pixel stays opaque whatever the rounding of its alpha byte.
  const I opaqueBits = lanes::opaqueBits<Isa>(opaque);
  const I source = I::splat(premultiplied);
  const auto inverseAlpha = lanes::Channels<Isa>::splat(static_cast<std::uint16_t>(255 - alpha));
  int i = 0;
  for (; i + kLanes <= count; i += kLanes)
    (lanes::sourceOverConstant(I::load(pixels + i), source, inverseAlpha) | opaqueBits).store(pixels + i);
  if (i < count)
    (lanes::sourceOverConstant(I::loadFirst(pixels + i, count - i), source, inverseAlpha) | opaqueBits)
        .storeFirst(pixels + i, count - i);
}

// `premultiplied`, scaled by each pixel's byte of `cover` (0..255), over
// `count` pixels; clears those bytes. Groups with no coverage are skipped.
template <class Isa>
LANES_INLINE void blendCoverage(std::uint32_t* pixels, std::uint8_t* cover, int count,
                                std::uint32_t premultiplied, bool opaque) {
  using I = lanes::Ints<Isa>;
  constexpr int kLanes = I::kCount;
  const I opaqueBits = lanes::opaqueBits<Isa>(opaque);
  const auto wide = lanes::wideSource<Isa>(premultiplied);
  for (int i = 0; i < count; i += kLanes) {
    const int valid = std::min(kLanes, count - i);
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, cover + i, static_cast<std::size_t>(valid));
    if (bytes == 0) continue;
    std::memset(cover + i, 0, static_cast<std::size_t>(valid));
    const auto covered = lanes::coveredSource(I::fromBytes(bytes), wide);
    (lanes::coveredOver(I::loadFirst(pixels + i, valid), covered) | opaqueBits).storeFirst(pixels + i, valid);
  }
}

}  // namespace
}  // namespace tessaly::raster::spans
