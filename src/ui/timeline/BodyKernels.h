#pragma once
// The wide kernels of the note lane's direct drawing: rounded note bodies,
// constant spans and coverage rows. Two sets, each with its own target
// attribute (the program is built for plain x86-64):
//  - AVX-512 (BodyKernels512.cpp; only when cpu::hasAvx512() says so): a
//    body's rows sixteen pixels at a time, masked at the body's ends and the
//    clip, a corner row's arcs at both ends measured in one group;
//  - AVX2 (BodyKernels.cpp; only when cpu::hasAvx2() says so): bodies, spans
//    and coverage rows eight pixels at a time.
// RasterTarget picks the widest the processor has, and falls back to its
// SSE2 kernels; all draw the same within one level (their blends use Qt's
// arithmetic; the corners' coverage comes from estimated reciprocals and
// square roots). Only for the premultiplied and RGB32 formats (a straight
// ARGB32 image takes the SSE2 path). UI thread only; pixels are borrowed,
// never owned.

#include <algorithm>
#include <cstdint>

namespace tessaly {

class RasterTarget;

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

// Draws `body` source-over into `target` (RGB32 or premultiplied ARGB32):
// the AVX2 kernel, rows in groups of eight pixels.
void fillAvx2(const RasterTarget& target, const RoundedBody& body);

// The same, rows in groups of sixteen pixels, masked at the body's ends (no
// pixel outside the body is read or written); only when cpu::hasAvx512().
void fillAvx512(const RasterTarget& target, const RoundedBody& body);

// `premultiplied` source-over `count` pixels; `opaque` forces their alpha to
// 255 (RGB32).
void blendSpanAvx2(std::uint32_t* pixels, int count, std::uint32_t premultiplied, bool opaque);

// `premultiplied` scaled by each byte of `cover` source-over `count` pixels;
// clears the bytes of `cover` it used.
void blendCoverageAvx2(std::uint32_t* pixels, std::uint8_t* cover, int count, std::uint32_t premultiplied,
                       bool opaque);

}  // namespace body
}  // namespace tessaly
