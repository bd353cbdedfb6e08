#pragma once
// Source-over blending of one premultiplied ARGB pixel into the 32-bit image
// formats the note lane draws on directly, with Qt's own rounding so that
// what is drawn here matches what QPainter would draw. Pure functions.

#include <QImage>
#include <QRgb>
#include <cstdint>

#include "raster/Blend.h"

namespace tessaly {

using raster::byteMul;
using raster::sourceOver;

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
