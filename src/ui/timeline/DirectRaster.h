#pragma once
// Drawing straight into the pixels of the QImage a QPainter draws on, for the
// shapes the note lane draws thousands of times a frame: QPainter spends
// microseconds per call on state, path building and rasterising, which a
// lane of 5,000 notes cannot afford.
//
// Only usable when the painter draws on a detached QImage of a 32-bit RGB
// format with at most a translation, source-over, full opacity and a
// rectangular clip (RasterTarget::forPainter() says so); otherwise the caller
// draws with the QPainter. Whatever is drawn here lands at once, so it keeps
// its order with what the QPainter draws around it. Coordinates are the
// painter's logical pixels. UI thread only; a target borrows the painter's
// image and must not outlive the painting.
//
// A target draws with one kernel table (RasterKernels.h), the widest set the
// processor has unless the caller names another; a straight ARGB32 image
// takes the four-lane code whatever the table. All sets draw the same within
// one level (blends of spans and coverage rows: exactly the same).

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <cstdint>
#include <optional>

#include "ui/timeline/PixelBlend.h"
#include "ui/timeline/RasterKernels.h"

namespace tessaly {

namespace body {
struct RoundedBody;
void fillSse2(const RasterTarget& target, const RoundedBody& body);
}  // namespace body

class RasterTarget {
 public:
  // The target of `painter`, drawn with `kernels`, or nothing when it cannot
  // be drawn into directly.
  static std::optional<RasterTarget> forPainter(QPainter& painter,
                                                const raster::Kernels& kernels = raster::bestKernels());

  const raster::Kernels& kernels() const { return *kernels_; }

  QImage::Format format() const { return format_; }
  QPointF offset() const { return offset_; }  // logical to device pixels
  QRect clip() const { return clip_; }        // device pixels, inside the image
  std::uint32_t* row(int y) const { return reinterpret_cast<std::uint32_t*>(bits_ + y * bytesPerLine_); }
  // Pixels in each row's buffer: the image's width and any padding, all of
  // which may be read and written back unchanged.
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
  // half of a side, as in QPainter::drawRoundedRect) in `color`, antialiased
  // by area: the straight edges exactly, a pixel beside a corner by its area
  // inside the arc's tangent nearest to its centre. Answers false, drawing
  // nothing, for an empty rectangle.
  bool fillRoundedRect(const QRectF& rect, double radius, const QColor& color) const;

 private:
  friend void body::fillSse2(const RasterTarget& target, const body::RoundedBody& body);
  RasterTarget(QImage& image, QPointF offset, QRect clip, const raster::Kernels& kernels);
  void fillNarrow(const body::RoundedBody& body) const;
  void arcRun(std::uint32_t* pixels, int from, int to, float arcX, float arcDy, float rx, float ry,
              std::uint32_t premultiplied) const;

  std::uint8_t* bits_;  // the image's pixels, not copied
  qsizetype bytesPerLine_;
  QImage::Format format_;
  QPointF offset_;
  QRect clip_;
  const raster::Kernels* kernels_;
};

}  // namespace tessaly
