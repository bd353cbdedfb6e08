// Rounded note bodies eight pixels at a time (built for AVX2 with FMA).

#include "raster/kernels/BodyKernel.h"

namespace tessaly::raster::body {

void fillAvx2(const Target& target, const RoundedBody& body) {
  fill<lanes::Avx2>(target, body);
}

}  // namespace tessaly::raster::body
