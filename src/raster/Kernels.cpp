/*
 * Binds each instruction set to a constant table of kernel pointers, so drawing code calls through
 * the table it was handed.
 */
#include "raster/Kernels.h"

#include "raster/ContourTile.h"
#include "raster/InkImage.h"
#include "raster/RoundedBody.h"
#include "raster/SpanKernels.h"
#include "raster/Target.h"

namespace tessaly::raster {

namespace {

// Entries are positional and must follow the member order of Kernels.
constexpr Kernels kSse2{
    KernelSet::sse2,        blendSpanSse2, blendCoverageSse2, body::fillSse2, contour::measurePolylineSse2,
    contour::blendTileSse2, blendInkSse2};
constexpr Kernels kAvx2{
    KernelSet::avx2,        blendSpanAvx2, blendCoverageAvx2, body::fillAvx2, contour::measurePolylineAvx2,
    contour::blendTileAvx2, blendInkAvx2};

}  // namespace

const Kernels& kernelsFor(KernelSet set) {
  switch (set) {
    case KernelSet::avx2:
      return kAvx2;
    case KernelSet::sse2:
      break;
  }
  return kSse2;
}

const Kernels& bestKernels() {
  // Needs a non-empty list with the widest set last; the lookup runs once, on the first call.
  static const Kernels& best = kernelsFor(availableKernelSets().back());
  return best;
}

}  // namespace tessaly::raster
