// The contour kernels eight columns a step (built for AVX2 with FMA).

#include "raster/kernels/ContourKernel.h"

namespace tessaly::raster::contour {

void measurePolylineAvx2(const DistanceTile& tile, const Point* points, int count, Point offset,
                         float reach) {
  measurePolyline<lanes::Avx2>(tile, points, count, offset, reach);
}

void blendTileAvx2(const DistanceTile& tile, const Target& target, float reach, std::uint32_t source) {
  blendTile<lanes::Avx2>(tile, target, reach, source);
}

}  // namespace tessaly::raster::contour
