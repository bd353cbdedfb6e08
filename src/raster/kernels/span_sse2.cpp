// Spans and coverage rows four pixels at a time (SSE2).

#include "raster/SpanKernels.h"
#include "raster/kernels/SpanKernel.h"

namespace tessaly::raster {

void blendSpanSse2(std::uint32_t* pixels, int count, std::uint32_t premultiplied, bool opaque) {
  spans::blendSpan<lanes::Sse2>(pixels, count, premultiplied, opaque);
}

void blendCoverageSse2(std::uint32_t* pixels, std::uint8_t* cover, int count, std::uint32_t premultiplied,
                       bool opaque) {
  spans::blendCoverage<lanes::Sse2>(pixels, cover, count, premultiplied, opaque);
}

}  // namespace tessaly::raster
