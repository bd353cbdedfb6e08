/*
 * Chooses among SSE2, AVX2 and AVX-512 routines at run time. The processor is queried once, the
 * supported sets are listed in ascending order, and bestKernels turns the last of them into a
 * table of functions.
 */
#include "ui/timeline/RasterKernels.h"

#include "ui/timeline/BodyKernels.h"
#include "ui/timeline/ContourKernels.h"
#include "ui/timeline/DirectRaster.h"
#include "ui/timeline/InkImage.h"

namespace tessaly::raster {

namespace {

// The order matters, as bestKernels takes the last entry. SSE2 is listed unconditionally, so the
// list is never empty.
std::vector<KernelSet> detectKernelSets() {
  std::vector<KernelSet> sets{KernelSet::sse2};
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    sets.push_back(KernelSet::avx2);
    // Nested in the AVX2 test because the AVX-512 table also holds AVX2 functions.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq"))
      sets.push_back(KernelSet::avx512);
  }
#endif
  return sets;
}

constexpr Kernels kSse2{KernelSet::sse2, body::blendSpanSse2,          body::blendCoverageSse2,
                        body::fillSse2,  contour::measurePolylineSse2, contour::blendTileSse2,
                        blendInkSse2};
constexpr Kernels kAvx2{KernelSet::avx2, body::blendSpanAvx2,          body::blendCoverageAvx2,
                        body::fillAvx2,  contour::measurePolylineAvx2, contour::blendTileAvx2,
                        blendInkAvx2};
constexpr Kernels kAvx512{KernelSet::avx512,
                          body::blendSpanAvx2,
                          body::blendCoverageAvx2,
                          body::fillAvx512,
                          contour::measurePolylineAvx512,
                          contour::blendTileAvx512,
                          blendInkAvx2};

}  // namespace

const std::vector<KernelSet>& availableKernelSets() {
  static const std::vector<KernelSet> sets = detectKernelSets();
  return sets;
}

// Does not ask the processor: pass only sets listed by availableKernelSets, or the functions may
// use instructions it lacks.
const Kernels& kernelsFor(KernelSet set) {
  switch (set) {
    case KernelSet::avx512:
      return kAvx512;
    case KernelSet::avx2:
      return kAvx2;
    case KernelSet::sse2:
      break;
  }
  // Placed after the switch, so a value outside the enumerators also gets SSE2.
  return kSse2;
}

const Kernels& bestKernels() {
  static const Kernels& best = kernelsFor(availableKernelSets().back());
  return best;
}

const char* kernelSetName(KernelSet set) {
  switch (set) {
    case KernelSet::avx512:
      return "AVX-512";
    case KernelSet::avx2:
      return "AVX2";
    case KernelSet::sse2:
      break;
  }
  return "SSE2";
}

}  // namespace tessaly::raster
