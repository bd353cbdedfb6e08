#pragma once
// The instruction sets the kernels are written for, and which of them this
// processor runs (asked once, on first use). Any thread.

#include <vector>

namespace tessaly::raster {

// SSE2 is the baseline of x86-64; AVX2 comes with FMA. AVX-512 kernels were
// measured and dropped: on the densest lane they drew 8 % faster than AVX2,
// which did not pay for a third copy of every kernel.
enum class KernelSet { sse2, avx2 };

// The sets this processor runs, narrowest first (SSE2 always).
const std::vector<KernelSet>& availableKernelSets();
const char* kernelSetName(KernelSet set);

}  // namespace tessaly::raster
