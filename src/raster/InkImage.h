#pragma once
// A small premultiplied ARGB image (a note label) blended straight into the
// pixels a Target draws on, keeping only the columns of each row that hold
// ink, packed together (a frame blends thousands of labels, and the memory
// they are read from is most of their cost; a general painter spends most of
// a label's time on its own set-up and on the label's transparent margins).
// The result is the very pixels a painter gives for an image drawn at the
// same point (the position rounded to whole device pixels, Qt's source-over
// arithmetic). An InkImage is immutable once made: any thread may blend it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "raster/Geometry.h"

namespace tessaly::raster {

class Target;

// The columns [first, end) of an image row that are not fully transparent,
// and where their pixels start in the packed pixels (rows padded with
// transparent pixels to whole groups of eight).
struct InkRow {
  std::uint16_t first = 0;
  std::uint16_t end = 0;
  std::uint32_t offset = 0;
};

// Where InkImage::blend() puts an image: device pixels, and its rows inside the clip.
struct InkPlacement {
  int left = 0, top = 0;
  int clipLeft = 0, clipEnd = 0;  // columns [clipLeft, clipEnd)
  int firstRow = 0, lastRow = -1;
  const InkRow* rows = nullptr;
  const std::uint16_t* pixels = nullptr;
};

// The kernels of blend() (Kernels.h; kernels/InkKernel.h): four pixels a
// step (SSE2) or eight (AVX2).
void blendInkSse2(const Target& target, const InkPlacement& at);
void blendInkAvx2(const Target& target, const InkPlacement& at);

class InkImage {
 public:
  InkImage() = default;
  // The inked pixels of a premultiplied ARGB image of `width` × `height`
  // pixels, rows `pixelsPerRow` apart, packed in two bytes each: labels are
  // white and black, so grey. An image with any other colour is not packed,
  // and blend() leaves it to the painter.
  InkImage(const std::uint32_t* image, int width, int height, std::ptrdiff_t pixelsPerRow);

  using Row = InkRow;

  // The packed image as plain pointers: what blending and prefetching need,
  // kept where the caller keeps its notes, so that neither reads the
  // InkImage object itself (one more memory access each label would wait on).
  // Valid while the InkImage lives, unchanged.
  struct View {
    const Row* rows = nullptr;
    const std::uint16_t* pixels = nullptr;  // (alpha << 8) | grey
    std::uint32_t rowCount = 0;
    std::uint32_t pixelCount = 0;
    bool grey = false;  // false: nothing packed, blend() refuses
  };
  View view() const;

  // Asks for the view's rows and pixels to be brought into the cache, ahead of blend().
  static void prefetch(const View& view);

  // Blends the image source-over into `target` with its top-left corner at
  // `topLeft` (the target's logical pixels), inside the target's clip.
  // Answers false, drawing nothing, when the target stores straight
  // (non-premultiplied) alpha or the image was not grey: the caller draws
  // it some other way then.
  static bool blend(const View& view, const Target& target, Point topLeft);
  bool blend(const Target& target, Point topLeft) const { return blend(view(), target, topLeft); }

  using Placement = InkPlacement;

 private:
  std::vector<Row> rows_;              // one per row of the image
  std::vector<std::uint16_t> pixels_;  // (alpha << 8) | grey, premultiplied, row after row
  bool grey_ = true;
};

}  // namespace tessaly::raster
