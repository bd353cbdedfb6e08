// The contour kernels four columns a step (SSE2).

#include "raster/kernels/ContourKernel.h"

namespace tessaly::raster::contour {

void measurePolylineSse2(const DistanceTile& tile, const Point* points, int count, Point offset,
                         float reach) {
  measurePolyline<lanes::Sse2>(tile, points, count, offset, reach);
}

void blendTileSse2(const DistanceTile& tile, const Target& target, float reach, std::uint32_t source) {
  blendTile<lanes::Sse2>(tile, target, reach, source);
}

}  // namespace tessaly::raster::contour
