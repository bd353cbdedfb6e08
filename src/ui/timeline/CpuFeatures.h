#pragma once
// Which wider vector instructions the note lane's direct drawing may use.
// The program is built for plain x86-64 (SSE2); kernels written for AVX2 or
// AVX-512 carry their own target attribute and are chosen at run time:
//  - hasAvx512() (AVX-512 F, BW, VL and DQ, with AVX2 and FMA): the contour
//    and note-body kernels sixteen lanes wide;
//  - hasAvx2() (AVX2 and FMA): every other wide kernel, and the contour and
//    body kernels where AVX-512 is missing;
//  - otherwise the SSE2 kernels.
// Tests narrow the choice (limitKernels(), or allowWideKernels(false) for
// SSE2 alone) to check every set draws the same, and restore the default
// (everything the processor has) at the end. Any thread may ask; the switch
// is for tests, set before drawing.

#include <atomic>

namespace tessaly::cpu {

// The widest kernel set drawing may use, narrowest first.
enum class KernelSet { Sse2 = 0, Avx2 = 1, Avx512 = 2 };

namespace detail {
inline std::atomic<int>& widestAllowed() {
  static std::atomic<int> widest{static_cast<int>(KernelSet::Avx512)};
  return widest;
}
inline bool allowed(KernelSet set) {
  return detail::widestAllowed().load(std::memory_order_relaxed) >= static_cast<int>(set);
}
}  // namespace detail

// True when the processor runs AVX2 and FMA and tests have not turned them off.
inline bool hasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return supported && detail::allowed(KernelSet::Avx2);
#else
  return false;
#endif
}

// True when the processor runs AVX-512 F, BW, VL and DQ (and AVX2 with FMA)
// and tests have not narrowed the kernels below it.
inline bool hasAvx512() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                                __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
  return supported && detail::allowed(KernelSet::Avx512);
#else
  return false;
#endif
}

// Lets drawing use kernels up to `widest` (the default: KernelSet::Avx512,
// i.e. all the processor has); for tests.
inline void limitKernels(KernelSet widest) {
  detail::widestAllowed().store(static_cast<int>(widest), std::memory_order_relaxed);
}

// Lets (true, the default) or stops (false: SSE2 only) the wide kernels; for tests.
inline void allowWideKernels(bool allowed) {
  limitKernels(allowed ? KernelSet::Avx512 : KernelSet::Sse2);
}

}  // namespace tessaly::cpu
