#pragma once
// Source-over blending of one premultiplied ARGB pixel into the 32-bit image
// formats the note lane draws on directly, with Qt's own rounding so that
// what is drawn here matches what QPainter would draw. Pure functions.

#include <QImage>
#include <QRgb>
#include <cstdint>

namespace tessaly {

// x × a / 255 on each byte of a pixel (Qt's own rounding).
inline std::uint32_t byteMul(std::uint32_t x, std::uint32_t a) {
  std::uint32_t t = (x & 0xff00ff) * a;
  t = (t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8;
  t &= 0xff00ff;
  x = ((x >> 8) & 0xff00ff) * a;
  x = (x + ((x >> 8) & 0xff00ff) + 0x800080);
  x &= 0xff00ff00;
  return x | t;
}

inline std::uint32_t sourceOver(std::uint32_t dst, std::uint32_t src) {
  return src + byteMul(dst, 255 - (src >> 24));
}

// `src` (premultiplied) over `dst` stored in `format` (RGB32, premultiplied
// or straight ARGB32).
inline std::uint32_t blendInto(std::uint32_t dst, std::uint32_t src, QImage::Format format) {
  if ((src >> 24) == 255 && format != QImage::Format_ARGB32) return src;
  switch (format) {
    case QImage::Format_RGB32:
      return sourceOver(dst, src) | 0xff000000u;
    case QImage::Format_ARGB32:
      return qUnpremultiply(sourceOver(qPremultiply(dst), src));
    default:
      return sourceOver(dst, src);
  }
}

}  // namespace tessaly
