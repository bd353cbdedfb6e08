// Rounded note bodies four pixels at a time (SSE2).

#include "raster/kernels/BodyKernel.h"

namespace tessaly::raster::body {

void fillSse2(const Target& target, const RoundedBody& body) {
  fill<lanes::Sse2>(target, body);
}

}  // namespace tessaly::raster::body
