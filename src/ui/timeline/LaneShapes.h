#pragma once
// What the note lane draws in one paint, apart from how: a list of shapes in
// drawing order, in canvas pixels (the painter's logical coordinates),
// already culled to the visible area. AdvancedPianoRollPainter decides what
// to draw and fills the list; drawLaneShapes() draws it either with the
// QPainter alone (the reference, and what any device but a plain image
// gets) or straight into the image's pixels through a raster target,
// leaving to the painter only what the raster library does not draw
// (outlined and ghost bodies, drum hits, cut edges, the selection box).
//
// The list lives in the lane's caches and is refilled each paint, so a frame
// allocates nothing once the lane has been drawn; the labels it names are
// borrowed from the same caches for the paint. UI thread only.

#include <QPainter>
#include <QRectF>
#include <cstdint>
#include <vector>

#include "raster/Geometry.h"
#include "ui/timeline/NoteLabelCache.h"
#include "ui/timeline/TraceRuns.h"

namespace tessaly {

namespace raster {
class Target;
class ThinLineRaster;
}  // namespace raster

struct LaneShape {
  enum class Kind : std::uint8_t {
    rowShade,   // `rect` filled, no antialiasing
    rowLine,    // a hairline along rect's top edge
    barLine,    // a band `width` whole pixels wide centred on rect's left edge, top to bottom
    trace,      // LaneShapes::trace, a 2 px round-capped line
    cut,        // `rect` filled, its left and right edges drawn 1 px in `edge`
    selection,  // `rect` filled, outlined 1.5 px in `edge`, antialiased
    drumHit,    // a disc filling `rect` (a square)
    ghostBody,  // a rounded rectangle (radius 4) filled, outlined 1 px in `edge`
    body,       // a rounded rectangle (radius 4) filled; outlined 1.5 px in `edge` when `outlined`
    label,      // LaneShapes::labels[first]'s image with its top-left at rect's
    contour,    // LaneShapes::points[first, first + count), a 2 px round-capped line
  };
  Kind kind;
  bool outlined = false;
  int width = 0;
  std::uint32_t color = 0;  // ARGB, not premultiplied
  std::uint32_t edge = 0;   // ARGB
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  QRectF rect;
};

struct LaneShapes {
  std::vector<LaneShape> shapes;
  std::vector<raster::Point> points;                // the contours' points, one run after another
  std::vector<const NoteLabelCache::Spot*> labels;  // borrowed from the lane's caches
  TraceRuns trace;                                  // the X-Ray trace, at most one per paint

  void clear() {
    shapes.clear();
    points.clear();
    labels.clear();
    trace.clear();
  }
};

// Draws `shapes` in order with `painter`. With a `target` (the painter's own
// image, see DirectRaster.h) what the raster library draws goes straight into
// the pixels, the thin lines through `lines` (null: with the painter).
void drawLaneShapes(QPainter& painter, const LaneShapes& shapes, const raster::Target* target,
                    raster::ThinLineRaster* lines);

}  // namespace tessaly
