#pragma once
// A 32-bit pixel buffer drawn into directly, for the shapes a note lane
// draws thousands of times a frame (a general painter spends microseconds
// per call on state, path building and rasterising). The pixels are
// borrowed: a target must not outlive them. Coordinates given to drawing
// calls are logical pixels; `offset` turns them into device pixels, and
// nothing is drawn outside `clip`. Drawing only reads the target, so one
// target may be used from one thread at a time per region of pixels.
//
// A target draws with one kernel table (Kernels.h), the widest set the
// processor has unless the caller names another. All sets draw the same
// within one level (blends of spans and coverage rows: exactly the same).

#include <cstddef>
#include <cstdint>

#include "raster/Blend.h"
#include "raster/Geometry.h"
#include "raster/Kernels.h"

namespace tessaly::raster {

class Target {
 public:
  // `bits` holds rows `bytesPerLine` bytes apart (a multiple of 4); `clip`
  // (device pixels) must lie inside the buffer.
  Target(std::uint8_t* bits, std::ptrdiff_t bytesPerLine, PixelFormat format, Point offset, Rect clip,
         const Kernels& kernels = bestKernels());

  const Kernels& kernels() const { return *kernels_; }

  PixelFormat format() const { return format_; }
  Point offset() const { return offset_; }  // logical to device pixels
  Rect clip() const { return clip_; }       // device pixels, inside the buffer
  std::uint32_t* row(int y) const { return reinterpret_cast<std::uint32_t*>(bits_ + y * bytesPerLine_); }
  // Pixels in each row's buffer: the width and any padding, all of which may
  // be read and written back unchanged.
  int rowLength() const { return static_cast<int>(bytesPerLine_ / 4); }

  // Blends `premultiplied` source-over into `count` pixels from `pixels`.
  void blendSpan(std::uint32_t* pixels, int count, std::uint32_t premultiplied) const;
  // Blends one pixel, the source scaled by `cover` (0..255).
  void blendPixel(std::uint32_t* pixel, std::uint32_t premultiplied, std::uint8_t cover) const {
    if (cover != 0)
      *pixel = blendInto(*pixel, cover == 255 ? premultiplied : byteMul(premultiplied, cover), format_);
  }
  // Blends `premultiplied` into `count` pixels from `pixels`, each scaled by
  // its byte of `cover`, and clears those bytes.
  void blendCoverage(std::uint32_t* pixels, std::uint8_t* cover, int count,
                     std::uint32_t premultiplied) const;

  // Fills `rect` (logical pixels) with rounded corners of `radius` (at most
  // half of a side, elliptical when a side is short) in `premultiplied`,
  // antialiased by area: the straight edges exactly, a pixel beside a corner
  // by its area inside the arc's tangent nearest to its centre. Answers
  // false, drawing nothing, for an empty rectangle.
  bool fillRoundedRect(const RectF& rect, double radius, std::uint32_t premultiplied) const;

 private:
  std::uint8_t* bits_;  // borrowed
  std::ptrdiff_t bytesPerLine_;
  PixelFormat format_;
  Point offset_;
  Rect clip_;
  const Kernels* kernels_;
};

}  // namespace tessaly::raster
