// Labels blended four pixels at a time (SSE2, the baseline of x86-64).

#include "raster/kernels/InkShared.h"

namespace tessaly::raster {

namespace {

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

void blendInkSse2(const Target& target, const InkPlacement& at) {
  blendRows(target, at, blendRow);
}

}  // namespace tessaly::raster
