/*
 * Detects once which kernel sets the processor runs, caches the list and names the sets.
 */
#include "raster/CpuFeatures.h"

namespace tessaly::raster {

namespace {
std::vector<KernelSet> detectKernelSets() {
  std::vector<KernelSet> sets{KernelSet::sse2};
#if defined(__x86_64__) || defined(__i386__)
  // Both are checked, because the AVX2 kernels also use FMA.
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) sets.push_back(KernelSet::avx2);
#endif
  return sets;
}
}  // namespace

const std::vector<KernelSet>& availableKernelSets() {
  // Initialized once even under concurrent first calls; the returned reference stays valid.
  static const std::vector<KernelSet> sets = detectKernelSets();
  return sets;
}

const char* kernelSetName(KernelSet set) {
  switch (set) {
    case KernelSet::avx2:
      return "AVX2";
    case KernelSet::sse2:
      break;
  }
  return "SSE2";
}

}  // namespace tessaly::raster
