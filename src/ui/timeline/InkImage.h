#pragma once
// A small premultiplied ARGB image (a note label) blended straight into the
// pixels a RasterTarget draws on, visiting only the columns of each row that
// hold ink: QPainter::drawImage() spends most of a label's time on its own
// set-up and on the label's transparent margins. The result is the very
// pixels QPainter gives for an image drawn at the same point (the position
// rounded to whole device pixels, Qt's source-over arithmetic). UI thread
// only.

#include <QImage>
#include <QPointF>
#include <cstdint>
#include <vector>

#include "ui/timeline/DirectRaster.h"

namespace tessaly {

struct InkImage {
  // The columns [first, end) of each row that are not fully transparent
  // (first == end for an empty row).
  struct Row {
    std::uint16_t first = 0;
    std::uint16_t end = 0;
  };

  // Notes where `image` (Format_ARGB32_Premultiplied) has ink.
  static std::vector<Row> inkRows(const QImage& image);

  // Blends `image` with its `rows` source-over into `target` with its top-left
  // corner at `topLeft` (the target's logical pixels), inside the target's
  // clip. Answers false, drawing nothing, when the target stores straight
  // (non-premultiplied) alpha: the caller draws with the QPainter then.
  static bool blend(const RasterTarget& target, const QImage& image, const std::vector<Row>& rows,
                    QPointF topLeft);
};

}  // namespace tessaly
