// Labels blended eight pixels at a time (built for AVX2 with FMA).

#include "raster/kernels/InkKernel.h"

namespace tessaly::raster {

void blendInkAvx2(const Target& target, const InkPlacement& at) {
  ink::blendInk<lanes::Avx2>(target, at);
}

}  // namespace tessaly::raster
