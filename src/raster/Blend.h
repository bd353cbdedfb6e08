#pragma once
// Source-over of premultiplied 32-bit ARGB pixels, with Qt's rounding so
// that what is drawn directly matches QPainter: x × a / 255 on each byte is
// (t + t / 256 + 128) / 256 with t = x × a. The vector kernels do the same
// arithmetic lane by lane. Pure functions.

#include <cstdint>

namespace tessaly::raster {

// x × a / 255 on each byte of a pixel.
inline std::uint32_t byteMul(std::uint32_t x, std::uint32_t a) {
  std::uint32_t t = (x & 0xff00ff) * a;
  t = (t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8;
  t &= 0xff00ff;
  x = ((x >> 8) & 0xff00ff) * a;
  x = (x + ((x >> 8) & 0xff00ff) + 0x800080);
  x &= 0xff00ff00;
  return x | t;
}

// `src` over `dst`, both premultiplied.
inline std::uint32_t sourceOver(std::uint32_t dst, std::uint32_t src) {
  return src + byteMul(dst, 255 - (src >> 24));
}

}  // namespace tessaly::raster
