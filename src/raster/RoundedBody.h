#pragma once
// The kernels of rounded rectangles (note bodies), constant spans and
// coverage rows, in the sets of Kernels.h:
//  - SSE2 (kernels/body_sse2.cpp; spans in SpanKernels.h): four pixels at
//    a time, exact divisions;
//  - AVX2 (kernels/body_avx2.cpp): bodies, spans and coverage rows eight
//    pixels at a time.
// All draw the same within one level (their blends use Qt's arithmetic; the
// wide corners' coverage comes from estimated reciprocals and square roots).
// Only for the premultiplied and RGB32 formats. Pixels are borrowed, never
// owned; each call touches only the pixels it draws.

#include <algorithm>
#include <cstdint>

namespace tessaly::raster {

class Target;

namespace body {

// A rounded rectangle in device pixels, with the rows and columns it touches
// inside the target's clip. Corners are arcs of radii rx, ry (elliptical when
// a side is short) centred on (cornerLeft or cornerRight, cornerTop or
// cornerBottom).
struct RoundedBody {
  double left, right, top, bottom;
  double cornerLeft, cornerRight, cornerTop, cornerBottom;
  int firstRow, lastRow, firstColumn, lastColumn;  // inside the clip
  int innerLeft, innerRight;                       // columns wholly between the side edges
  int arcLeft, arcRight;                           // first and last column centre between the arcs
  float rx, ry;
  std::uint32_t source;  // premultiplied ARGB
};

// The part of the pixel [i, i + 1) inside [from, to] (pixels).
inline double pixelOverlap(int i, double from, double to) {
  return std::clamp(std::min(i + 1.0, to) - std::max<double>(i, from), 0.0, 1.0);
}

// Draws `body` source-over into `target` (RGB32 or premultiplied ARGB32),
// rows in groups of four or eight pixels (the wide ones masked at the body's
// ends: no pixel outside the body is read or written).
void fillSse2(const Target& target, const RoundedBody& body);
void fillAvx2(const Target& target, const RoundedBody& body);

// `premultiplied` source-over `count` pixels; `opaque` forces their alpha to
// 255 (RGB32).
void blendSpanAvx2(std::uint32_t* pixels, int count, std::uint32_t premultiplied, bool opaque);

// `premultiplied` scaled by each byte of `cover` source-over `count` pixels;
// clears the bytes of `cover` it used.
void blendCoverageAvx2(std::uint32_t* pixels, std::uint8_t* cover, int count, std::uint32_t premultiplied,
                       bool opaque);

}  // namespace body
}  // namespace tessaly::raster
