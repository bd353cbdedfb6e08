/*
 * Routes blends by pixel format and prepares rounded rectangles for the kernel table.
 * Straight-alpha argb32 pixels are blended one by one here, while the other formats go to the
 * kernels. Rounded rectangles go to fillBody whatever the format, after being moved to device
 * pixels and cut to the clip.
 */
#include "raster/Target.h"

#include <algorithm>
#include <cmath>

#include "raster/RoundedBody.h"

namespace tessaly::raster {

Target::Target(std::uint8_t* bits, std::ptrdiff_t bytesPerLine, PixelFormat format, Point offset, Rect clip,
               const Kernels& kernels)
    : bits_(bits),
      bytesPerLine_(bytesPerLine),
      format_(format),
      offset_(offset),
      clip_(clip.isEmpty() ? Rect() : clip),
      kernels_(&kernels) {}

void Target::blendSpan(std::uint32_t* pixels, int count, std::uint32_t premultiplied) const {
  if (count <= 0 || premultiplied == 0) return;
  if (format_ != PixelFormat::argb32) {
    kernels_->blendSpan(pixels, count, premultiplied, format_ == PixelFormat::rgb32);
    return;
  }
  for (int i = 0; i < count; ++i) pixels[i] = blendInto(pixels[i], premultiplied, format_);
}

void Target::blendCoverage(std::uint32_t* pixels, std::uint8_t* cover, int count,
                           std::uint32_t premultiplied) const {
  // No early return for a zero colour, unlike blendSpan(): the cover bytes must be cleared even
  // when nothing shows.
  if (format_ != PixelFormat::argb32) {
    kernels_->blendCoverage(pixels, cover, count, premultiplied, format_ == PixelFormat::rgb32);
    return;
  }
  for (int i = 0; i < count; ++i) {
    blendPixel(pixels + i, premultiplied, cover[i]);
    cover[i] = 0;
  }
}

bool Target::fillRoundedRect(const RectF& rect, double radius, std::uint32_t premultiplied) const {
  const RectF box = rect.normalized().translated(offset_);
  // A corner is at most half a side wide (elliptical when one side is short).
  const double radiusX = std::min(radius, box.width / 2), radiusY = std::min(radius, box.height / 2);
  // A zero or negative radius also answers false, so the caller must draw square corners itself;
  // true below can mean that nothing was visible.
  if (radiusX <= 0 || radiusY <= 0) return false;
  body::RoundedBody b{};
  b.source = premultiplied;
  if (b.source == 0 || clip_.isEmpty()) return true;
  b.left = box.left, b.right = box.right(), b.top = box.top, b.bottom = box.bottom();
  b.cornerLeft = b.left + radiusX, b.cornerRight = b.right - radiusX;
  b.cornerTop = b.top + radiusY, b.cornerBottom = b.bottom - radiusY;
  b.firstRow = std::max(clip_.top(), static_cast<int>(std::floor(b.top)));
  // Last row touched, even partly: a bottom of 10.2 gives row 10, exactly 10.0 gives row 9.
  b.lastRow = std::min(clip_.bottom(), static_cast<int>(std::ceil(b.bottom)) - 1);
  b.firstColumn = std::max(clip_.left(), static_cast<int>(std::floor(b.left)));
  b.lastColumn = std::min(clip_.right(), static_cast<int>(std::ceil(b.right)) - 1);
  if (b.firstRow > b.lastRow || b.firstColumn > b.lastColumn) return true;
  // Rounded inwards, unlike firstColumn and lastColumn: sides at 2.3 and 9.6 give columns 3 to 8.
  // A narrow body can leave this range empty.
  b.innerLeft = static_cast<int>(std::ceil(b.left));
  b.innerRight = static_cast<int>(std::floor(b.right)) - 1;
  // Compares pixel centres: a cornerLeft of 6.3 gives column 6, whose centre 6.5 is the first past
  // it.
  b.arcLeft = static_cast<int>(std::ceil(b.cornerLeft - 0.5));
  b.arcRight = static_cast<int>(std::floor(b.cornerRight - 0.5));
  b.rx = static_cast<float>(radiusX), b.ry = static_cast<float>(radiusY);
  kernels_->fillBody(*this, b);
  return true;
}

}  // namespace tessaly::raster
