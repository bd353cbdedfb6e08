#pragma once
// The AVX2 kernels of the note lane's direct drawing: rounded note bodies,
// constant spans and coverage rows, eight pixels at a time. They carry their
// own target attribute (the program is built for plain x86-64) and may only
// be called when cpu::hasAvx2() says so; RasterTarget chooses between them
// and its SSE2 kernels, which draw the same within one level. Only for the
// premultiplied and RGB32 formats (a straight ARGB32 image takes the SSE2
// path). UI thread only; pixels are borrowed, never owned.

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

// Draws `body` source-over into `target` (RGB32 or premultiplied ARGB32).
void fillAvx2(const RasterTarget& target, const RoundedBody& body);

// `premultiplied` source-over `count` pixels; `opaque` forces their alpha to
// 255 (RGB32).
void blendSpanAvx2(std::uint32_t* pixels, int count, std::uint32_t premultiplied, bool opaque);

// `premultiplied` scaled by each byte of `cover` source-over `count` pixels;
// clears the bytes of `cover` it used.
void blendCoverageAvx2(std::uint32_t* pixels, std::uint8_t* cover, int count, std::uint32_t premultiplied,
                       bool opaque);

}  // namespace body
}  // namespace tessaly
