// Labels blended four pixels at a time (SSE2).

#include "raster/kernels/InkKernel.h"

namespace tessaly::raster {

void blendInkSse2(const Target& target, const InkPlacement& at) {
  ink::blendInk<lanes::Sse2>(target, at);
}

}  // namespace tessaly::raster
