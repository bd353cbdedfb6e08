#pragma once
// Raster targets on QImages, so that the raster library's pixels can be
// compared with what Qt's own painter draws (the reference it matches).

#include <QImage>
#include <QRect>
#include <optional>

#include "raster/Target.h"

namespace tessaly::raster {

inline PixelFormat pixelFormatOf(const QImage& image) {
  switch (image.format()) {
    case QImage::Format_RGB32:
      return PixelFormat::rgb32;
    case QImage::Format_ARGB32:
      return PixelFormat::argb32;
    default:
      return PixelFormat::argb32Premultiplied;
  }
}

// A target on `image` whose logical pixels are moved by `offset` (as a
// painter's translation), clipped to `clip` (logical pixels; the whole image
// when none is given).
inline Target targetOn(QImage& image, const Kernels& kernels = bestKernels(), QPoint offset = {},
                       std::optional<QRect> clip = std::nullopt) {
  const QRect device = (clip ? clip->translated(offset) : image.rect()).intersected(image.rect());
  return Target(image.bits(), image.bytesPerLine(), pixelFormatOf(image), Point(offset.x(), offset.y()),
                Rect(device.x(), device.y(), device.width(), device.height()), kernels);
}

}  // namespace tessaly::raster
