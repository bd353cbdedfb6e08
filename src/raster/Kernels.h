#pragma once
// The drawing kernels, one table per instruction set, filled once when the
// program starts. A Target carries the table it draws with
// (by default the widest set the processor runs); nothing else in drawing
// asks which processor it runs on. Tests make targets with every set the
// machine has to check they draw alike. The tables never change: any thread
// may read them.
//
// Sets: SSE2 (the baseline of x86-64); AVX2 with FMA. Each kernel is
// written once, over the vector lanes of kernels/Lanes.h, and built for each
// set by a file of kernels/ compiled with that set's flags.

#include <cstdint>
#include <vector>

#include "raster/CpuFeatures.h"

namespace tessaly::raster {

class Target;
class Point;
struct InkPlacement;
namespace body {
struct RoundedBody;
}
namespace contour {
struct DistanceTile;
}

struct Kernels {
  KernelSet set;
  // Source-over of a premultiplied colour into premultiplied pixels; `opaque`
  // keeps the alpha byte at 255 (RGB32).
  void (*blendSpan)(std::uint32_t* pixels, int count, std::uint32_t premultiplied, bool opaque);
  // The same, each pixel's source scaled by its byte of `cover`, which is cleared.
  void (*blendCoverage)(std::uint32_t* pixels, std::uint8_t* cover, int count, std::uint32_t premultiplied,
                        bool opaque);
  void (*fillBody)(const Target& target, const body::RoundedBody& body);
  void (*measurePolyline)(const contour::DistanceTile& tile, const Point* points, int count, Point offset,
                          float reach);
  void (*blendTile)(const contour::DistanceTile& tile, const Target& target, float reach,
                    std::uint32_t source);
  void (*blendInk)(const Target& target, const InkPlacement& at);
};

// The table of `set`, which must be available.
const Kernels& kernelsFor(KernelSet set);
// The widest set's table: what drawing uses unless told otherwise.
const Kernels& bestKernels();

}  // namespace tessaly::raster
