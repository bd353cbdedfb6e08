#pragma once
// Which wider vector instructions the note lane's direct drawing may use.
// The program is built for plain x86-64 (SSE2); kernels written for AVX2
// carry their own target attribute and are chosen at run time when the
// processor has it. Tests turn the wide kernels off to check the SSE2 ones
// draw the same. Any thread may ask; the switch is for tests, set before
// drawing.

#include <atomic>

namespace tessaly::cpu {

namespace detail {
inline std::atomic<bool>& wideKernelsAllowed() {
  static std::atomic<bool> allowed{true};
  return allowed;
}
}  // namespace detail

// True when the processor runs AVX2 and FMA and tests have not turned them off.
inline bool hasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return supported && detail::wideKernelsAllowed().load(std::memory_order_relaxed);
#else
  return false;
#endif
}

// Lets (true, the default) or stops the AVX2 kernels; for tests.
inline void allowWideKernels(bool allowed) {
  detail::wideKernelsAllowed().store(allowed, std::memory_order_relaxed);
}

}  // namespace tessaly::cpu
