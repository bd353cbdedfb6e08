#pragma once
// Labels blended a group of lanes at a time (Lanes.h): grey pixels
// expanded to ARGB, each blended by its own alpha, along a label's rows.
// Internal linkage: each kernel file instantiates it for its own
// instruction set.

#include <algorithm>
#include <cstdint>

#include "raster/Blend.h"
#include "raster/InkImage.h"
#include "raster/Target.h"
#include "raster/kernels/Lanes.h"

namespace tessaly::raster::ink {
namespace {

// A packed grey pixel, (alpha << 8) | grey, as the premultiplied ARGB pixel
// (alpha, grey, grey, grey).
LANES_INLINE std::uint32_t expand(std::uint16_t packed) {
  return (static_cast<std::uint32_t>(packed >> 8) << 24) | ((packed & 0xFFu) * 0x010101u);
}

// A group of packed grey pixels as premultiplied ARGB pixels.
template <class Isa>
LANES_INLINE lanes::Ints<Isa> expandGroup(const std::uint16_t* packed) {
  using I = lanes::Ints<Isa>;
  const I words = I::fromWords(packed);
  const I grey = words & I::splat(0xFF);
  return ((words >> 8) << 24) | grey | (grey << 8) | (grey << 16);
}

template <class Isa>
LANES_INLINE void blendRow(std::uint32_t* dst, const std::uint16_t* src, int count) {
  using I = lanes::Ints<Isa>;
  int i = 0;
  for (; i + I::kCount <= count; i += I::kCount)
    lanes::sourceOverEach(I::load(dst + i), expandGroup<Isa>(src + i)).store(dst + i);
  for (; i < count; ++i)
    if (src[i] != 0) dst[i] = sourceOver(dst[i], expand(src[i]));
}

// The rows of one label, each from its first inked column: a whole number
// of groups of eight where the clip leaves room for them, else exactly the
// inked columns inside the clip.
template <class Isa>
LANES_INLINE void blendInk(const Target& target, const InkPlacement& at) {
  for (int y = at.firstRow; y <= at.lastRow; ++y) {
    const InkRow row = at.rows[y];
    const int from = std::max<int>(row.first, at.clipLeft - at.left);
    const int padded = row.first + ((row.end - row.first + 7) & ~7);
    const int to = padded <= at.clipEnd - at.left ? padded : std::min<int>(row.end, at.clipEnd - at.left);
    if (from >= to) continue;
    blendRow<Isa>(target.row(at.top + y) + at.left + from, at.pixels + row.offset + (from - row.first),
                  to - from);
  }
}

}  // namespace
}  // namespace tessaly::raster::ink
