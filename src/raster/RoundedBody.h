#pragma once
// The kernels of rounded rectangles (note bodies), in the sets of
// Kernels.h: one algorithm (kernels/BodyKernel.h), four pixels at a time
// with SSE2 and eight with AVX2. The sets draw the same within one level
// (their blends use Qt's arithmetic; a corner's coverage comes from
// estimated reciprocals and square roots). Pixels are borrowed, never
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

// Draws `body` source-over into `target` (any 32-bit format), rows in
// groups of four or eight pixels (masked at the end of the row's buffer:
// pixels past the body inside it are written back unchanged).
void fillSse2(const Target& target, const RoundedBody& body);
void fillAvx2(const Target& target, const RoundedBody& body);

}  // namespace body
}  // namespace tessaly::raster
