#pragma once
// The two inner loops of ThinLineRaster::strokePolyline(), on a small tile
// of pixels around one polyline:
//  - measurePolyline() lowers each tile pixel's squared distance (from its
//    centre) to the distance to each segment, over the box of pixels within
//    reach of that segment, and marks the columns it measured on each row;
//  - blendTile() blends the marked columns of each row source-over, each
//    pixel scaled by the coverage of the stroke there (reach − distance,
//    clamped to 0..1).
// Both are written once (kernels/ContourKernel.h) and built for each set of
// Kernels.h: four columns a step with SSE2, eight with AVX2 and FMA, every
// set blending by the same 15-bit fixed-point rule (within a level or two
// of Qt's arithmetic). The caller takes the set of its target's kernel
// table.
// Pure functions of their arguments; the tile's buffers belong to the caller.

#include <cstdint>

#include "raster/Geometry.h"

namespace tessaly::raster {

class Target;

namespace contour {

// Columns one measuring or blending step reaches past its first column:
// rows of `nearest` are padded by this much, so no step needs a ragged end.
constexpr int kRowPadding = 8;

struct DistanceTile {
  Rect area;  // device pixels, inside the target's clip
  // Tile-relative: the last column whose pixel may be stored back (the clip's
  // right edge; columns past the tile there have no coverage).
  int lastWritable = 0;
  float* nearest = nullptr;  // squared distances (px²), rows `stride` floats apart
  int stride = 0;            // ≥ area.width() + kRowPadding, a multiple of 8
  // Per row, `words` words: bit c of the row set when column c was measured
  // (with room for three words more).
  std::uint64_t* measured = nullptr;
  int words = 0;
};

// Measures the segments joining `count` points (`offset` added to them
// gives device pixels) with a stroke of `reach` (half its width plus half a
// pixel) into `tile`, whose buffers need not hold anything yet (`stride` a
// multiple of 8).
void measurePolylineSse2(const DistanceTile& tile, const Point* points, int count, Point offset, float reach);
void measurePolylineAvx2(const DistanceTile& tile, const Point* points, int count, Point offset, float reach);

// Blends the premultiplied `source` into the target (any 32-bit format)
// under the marked pixels of `tile`.
void blendTileSse2(const DistanceTile& tile, const Target& target, float reach, std::uint32_t source);
void blendTileAvx2(const DistanceTile& tile, const Target& target, float reach, std::uint32_t source);

}  // namespace contour
}  // namespace tessaly::raster
