#pragma once
// Small sums every drawing file needs. Internal linkage and forced inline:
// the kernel files are built for different instruction sets, so nothing
// here may become one shared out-of-line copy.

namespace tessaly::raster {
namespace {

// floor and ceil of values well inside the int range, without a libm call.
[[gnu::always_inline]] inline int floorToInt(float v) {
  const int i = static_cast<int>(v);
  return i - (v < static_cast<float>(i) ? 1 : 0);
}
[[gnu::always_inline]] inline int ceilToInt(float v) {
  const int i = static_cast<int>(v);
  return i + (v > static_cast<float>(i) ? 1 : 0);
}

}  // namespace
}  // namespace tessaly::raster
