#include "raster/InkImage.h"

#include <algorithm>
#include <cmath>

#include "raster/Target.h"

namespace tessaly::raster {

InkImage::InkImage(const std::uint32_t* image, int width, int height, std::ptrdiff_t pixelsPerRow) {
  rows_.resize(static_cast<std::size_t>(std::max(0, height)));
  for (int y = 0; y < height; ++y) {
    const std::uint32_t* pixels = image + y * pixelsPerRow;
    int first = 0, end = width;
    while (first < end && pixels[first] == 0) ++first;
    while (end > first && pixels[end - 1] == 0) --end;
    rows_[static_cast<std::size_t>(y)] = {static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(end),
                                          static_cast<std::uint32_t>(pixels_.size())};
    for (int x = first; x < end; ++x) {
      const std::uint32_t pixel = pixels[x];
      const std::uint32_t grey = pixel & 0xFFu;
      // Only grey pixels pack; an image with colour is left to the painter.
      if (pixel != ((pixel & 0xFF000000u) | (grey * 0x010101u))) {
        rows_.clear();
        pixels_.clear();
        grey_ = false;
        return;
      }
      pixels_.push_back(static_cast<std::uint16_t>(((pixel >> 24) << 8) | grey));
    }
    // Transparent pixels up to a whole group of eight: blending them leaves
    // the target as it was, so a row needs no ragged end.
    pixels_.resize(pixels_.size() + static_cast<std::size_t>((8 - (end - first) % 8) % 8), 0);
  }
}

InkImage::View InkImage::view() const {
  return {rows_.data(), pixels_.data(), static_cast<std::uint32_t>(rows_.size()),
          static_cast<std::uint32_t>(pixels_.size()), grey_};
}

void InkImage::prefetch(const View& view) {
  constexpr std::size_t kLine = 64;
  const auto* rows = reinterpret_cast<const char*>(view.rows);
  for (std::size_t at = 0; at < view.rowCount * sizeof(Row); at += kLine) __builtin_prefetch(rows + at);
  const auto* pixels = reinterpret_cast<const char*>(view.pixels);
  for (std::size_t at = 0; at < view.pixelCount * sizeof(std::uint16_t); at += kLine)
    __builtin_prefetch(pixels + at);
}

bool InkImage::blend(const View& view, const Target& target, Point topLeft) {
  if (!view.grey || target.format() == PixelFormat::argb32) return false;
  // A painter puts an untransformed image at the nearest whole device pixel.
  const Point device = topLeft + target.offset();
  Placement at;
  at.left = static_cast<int>(std::floor(std::clamp(device.x(), -1e6, 1e6) + 0.5));
  at.top = static_cast<int>(std::floor(std::clamp(device.y(), -1e6, 1e6) + 0.5));
  const Rect clip = target.clip();
  at.clipLeft = clip.left();
  at.clipEnd = clip.right() + 1;
  at.firstRow = std::max(0, clip.top() - at.top);
  at.lastRow = std::min(static_cast<int>(view.rowCount), clip.bottom() + 1 - at.top) - 1;
  at.rows = view.rows;
  at.pixels = view.pixels;
  target.kernels().blendInk(target, at);
  return true;
}

}  // namespace tessaly::raster
