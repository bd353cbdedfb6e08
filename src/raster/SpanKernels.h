#pragma once
// Constant spans and coverage rows blended source-over into premultiplied
// ARGB32 pixels (Blend.h's arithmetic, exactly). `opaque` keeps every
// pixel's alpha byte at 255 (RGB32 images). Pixels are borrowed; any thread.

#include <cstdint>

namespace tessaly::raster {

// `premultiplied` over `count` pixels from `pixels`: four pixels a step
// (SSE2) or eight (AVX2), one algorithm (kernels/SpanKernel.h).
void blendSpanSse2(std::uint32_t* pixels, int count, std::uint32_t premultiplied, bool opaque);
void blendSpanAvx2(std::uint32_t* pixels, int count, std::uint32_t premultiplied, bool opaque);

// `premultiplied`, scaled by each pixel's byte of `cover` (0..255), over
// `count` pixels; clears those bytes.
void blendCoverageSse2(std::uint32_t* pixels, std::uint8_t* cover, int count, std::uint32_t premultiplied,
                       bool opaque);
void blendCoverageAvx2(std::uint32_t* pixels, std::uint8_t* cover, int count, std::uint32_t premultiplied,
                       bool opaque);

}  // namespace tessaly::raster
