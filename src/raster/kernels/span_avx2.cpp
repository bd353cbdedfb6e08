// Spans and coverage rows eight pixels at a time (built for AVX2 with FMA).

#include "raster/SpanKernels.h"
#include "raster/kernels/SpanKernel.h"

namespace tessaly::raster {

void blendSpanAvx2(std::uint32_t* pixels, int count, std::uint32_t premultiplied, bool opaque) {
  spans::blendSpan<lanes::Avx2>(pixels, count, premultiplied, opaque);
}

void blendCoverageAvx2(std::uint32_t* pixels, std::uint8_t* cover, int count, std::uint32_t premultiplied,
                       bool opaque) {
  spans::blendCoverage<lanes::Avx2>(pixels, cover, count, premultiplied, opaque);
}

}  // namespace tessaly::raster
