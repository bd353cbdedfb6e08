#pragma once
// Source-over of 32-bit ARGB pixels, with Qt's rounding so that what is
// drawn directly matches QPainter: x × a / 255 on each byte is
// (t + t / 256 + 128) / 256 with t = x × a. The vector kernels do the same
// arithmetic lane by lane. Pure functions.

#include <cstdint>

namespace tessaly::raster {

// How a target stores its pixels (0xAARRGGBB words): RGB32 keeps alpha at
// 255; ARGB32 stores straight colour; the premultiplied format colour × alpha.
enum class PixelFormat { rgb32, argb32, argb32Premultiplied };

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

// A straight ARGB pixel premultiplied by its alpha.
inline std::uint32_t premultiply(std::uint32_t argb) {
  const std::uint32_t alpha = argb >> 24;
  return (byteMul(argb, alpha) & 0x00ffffffu) | (alpha << 24);
}

// A premultiplied pixel back to straight colour: channel × 255 / alpha in
// 16.16 fixed point (0x00ff00ff / alpha is 255 / alpha there, and exact
// enough for every channel), rounded, so that premultiply(unpremultiply(p))
// == p.
inline std::uint32_t unpremultiply(std::uint32_t premultiplied) {
  const std::uint32_t alpha = premultiplied >> 24;
  if (alpha == 255) return premultiplied;
  if (alpha == 0) return 0;
  const std::uint32_t inverse = 0x00ff00ffu / alpha;
  const auto channel = [&](int shift) {
    return ((((premultiplied >> shift) & 0xffu) * inverse + 0x8000u) >> 16) << shift;
  };
  return (alpha << 24) | channel(16) | channel(8) | channel(0);
}

// `src` (premultiplied) over one pixel stored in `format`.
inline std::uint32_t blendInto(std::uint32_t dst, std::uint32_t src, PixelFormat format) {
  if ((src >> 24) == 255 && format != PixelFormat::argb32) return src;
  switch (format) {
    case PixelFormat::rgb32:
      return sourceOver(dst, src) | 0xff000000u;
    case PixelFormat::argb32:
      return unpremultiply(sourceOver(premultiply(dst), src));
    case PixelFormat::argb32Premultiplied:
      break;
  }
  return sourceOver(dst, src);
}

}  // namespace tessaly::raster
