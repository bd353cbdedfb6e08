/*
 * Walks the shape list from front to back, so later shapes cover earlier ones, and draws each
 * entry by its kind. With a target, plain bodies and labels go to the raster library first and
 * fall back to the QPainter when it answers false; contours depend on the line raster alone.
 * Labels and contour points are found by index in the list, which must therefore stay unchanged
 * during the pass. The painter's hints, pen and brush are not restored, so a branch that relies on
 * them sets them itself.
 */
#include "ui/timeline/LaneShapes.h"

#include <QPolygonF>
#include <algorithm>

#include "raster/InkImage.h"
#include "raster/ThinLineRaster.h"
#include "ui/timeline/DirectRaster.h"
#include "ui/timeline/PaintHelpers.h"

namespace tessaly {

namespace {

using Kind = LaneShape::Kind;

constexpr double kBodyRadius = 4.0;

// Asks for the pixels and label ink a shape will touch to be brought into
// the cache while the shapes before it are drawn: 5,000 notes spread over a
// frame of several megabytes otherwise wait on memory one after another.
void prefetch(const LaneShape& shape, const LaneShapes& list, const raster::Target& target) {
  if (shape.kind == Kind::label) {
    raster::InkImage::prefetch(list.labels[shape.first]->ink);
    return;
  }
  if (shape.kind != Kind::body) return;
  const raster::Point offset = target.offset();
  const raster::Rect clip = target.clip();
  // The clamp keeps the columns inside the clip: with an offset of 10 and a clip from 0 to 800, a
  // body from -25.5 to 40.2 gives left 0 and right 50.
  const int left = std::clamp(static_cast<int>(shape.rect.left() + offset.x()), clip.left(), clip.right());
  const int right = std::clamp(static_cast<int>(shape.rect.right() + offset.x()), clip.left(), clip.right());
  const int firstRow = std::max(clip.top(), static_cast<int>(shape.rect.top() + offset.y()));
  const int lastRow = std::min(clip.bottom(), static_cast<int>(shape.rect.bottom() + offset.y()));
  constexpr int kPixelsPerLine = 16;  // 64-byte cache lines
  for (int y = firstRow; y <= lastRow; ++y) {
    const std::uint32_t* row = target.row(y);
    for (int x = left; x < right; x += kPixelsPerLine) __builtin_prefetch(row + x);
    // The steps of 16 can jump over the last cache line: from 10 to 34 they touch 10 and 26 only,
    // so the right end is asked for by itself.
    __builtin_prefetch(row + right);
  }
}

void drawCut(QPainter& p, const LaneShape& cut) {
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(solidPen(argb(cut.edge), 1));
  p.fillRect(cut.rect, argb(cut.color));
  p.drawLine(cut.rect.topLeft(), cut.rect.bottomLeft());
  p.drawLine(cut.rect.topRight(), cut.rect.bottomRight());
}

void drawSelection(QPainter& p, const LaneShape& box) {
  p.setRenderHint(QPainter::Antialiasing, true);
  p.fillRect(box.rect, argb(box.color));
  p.setBrush(Qt::NoBrush);
  p.setPen(solidPen(argb(box.edge), 1.5));
  p.drawRect(box.rect);
}

void drawRoundedBody(QPainter& p, const LaneShape& body, const QPen& pen) {
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(pen);
  p.setBrush(argb(body.color));
  p.drawRoundedRect(body.rect, kBodyRadius, kBodyRadius);
}

// An outlined body never reaches the raster fill, so its fill and outline come from one painter
// call. The raster call takes a premultiplied colour, the painter the straight one.
void drawBody(QPainter& p, const LaneShape& body, const raster::Target* target) {
  // An outlined body is left to the painter: edited notes are few.
  if (target && !body.outlined &&
      target->fillRoundedRect(rasterRect(body.rect), kBodyRadius, premultipliedOf(argb(body.color))))
    return;
  drawRoundedBody(p, body, body.outlined ? solidPen(argb(body.edge), 1.5) : QPen(Qt::NoPen));
}

void drawLabel(QPainter& p, const LaneShape& shape, const LaneShapes& list, const raster::Target* target) {
  // The spot must already hold a rendered label: the fallback reads its image without a null test.
  const NoteLabelCache::Spot& spot = *list.labels[shape.first];
  const QPointF topLeft = shape.rect.topLeft();
  if (target && raster::InkImage::blend(spot.ink, *target, rasterPoint(topLeft))) return;
  p.setRenderHint(QPainter::Antialiasing, true);
  p.drawImage(topLeft, spot.label->image);
}

void drawContour(QPainter& p, const LaneShape& shape, const LaneShapes& list, raster::ThinLineRaster* lines) {
  // The run [first, first + count) must lie inside list.points; the pointer is good for this call
  // because nothing adds points while drawing.
  const raster::Point* points = list.points.data() + shape.first;
  if (lines) {
    lines->strokePolyline(points, static_cast<int>(shape.count), 2.0, premultipliedOf(argb(shape.color)));
    return;
  }
  QPolygonF polyline;
  polyline.reserve(static_cast<qsizetype>(shape.count));
  for (std::uint32_t i = 0; i < shape.count; ++i) polyline.append(qtPoint(points[i]));
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setBrush(Qt::NoBrush);
  p.setPen(solidPen(argb(shape.color), 2, Qt::RoundCap));
  p.drawPolyline(polyline);
}

void drawShape(QPainter& p, const LaneShape& shape, const LaneShapes& list, const raster::Target* target,
               raster::ThinLineRaster* lines) {
  const QRectF& r = shape.rect;
  switch (shape.kind) {
    case Kind::rowShade:
      p.setRenderHint(QPainter::Antialiasing, false);
      fillRectAliased(p, target, r, argb(shape.color));
      break;
    case Kind::rowLine:
      drawHorizontalHairline(p, target, r.top(), r.left(), r.right(), argb(shape.color));
      break;
    case Kind::barLine:
      fillVerticalLine(p, target, r.left(), r.top(), r.bottom(), shape.width, argb(shape.color));
      break;
    case Kind::trace:
      // The geometry comes from list.trace; the shape itself gives only the colour and the place
      // in the drawing order.
      strokeTraceRuns(p, list.trace, argb(shape.color), lines);
      break;
    case Kind::cut:
      drawCut(p, shape);
      break;
    case Kind::selection:
      drawSelection(p, shape);
      break;
    case Kind::drumHit:
      p.setRenderHint(QPainter::Antialiasing, true);
      p.setPen(Qt::NoPen);
      p.setBrush(argb(shape.color));
      p.drawEllipse(r);
      break;
    case Kind::ghostBody:
      drawRoundedBody(p, shape, solidPen(argb(shape.edge), 1));
      break;
    case Kind::body:
      drawBody(p, shape, target);
      break;
    case Kind::label:
      drawLabel(p, shape, list, target);
      break;
    case Kind::contour:
      drawContour(p, shape, list, lines);
      break;
  }
}

}  // namespace

void drawLaneShapes(QPainter& painter, const LaneShapes& list, const raster::Target* target,
                    raster::ThinLineRaster* lines) {
  constexpr std::size_t kAhead = 3;  // about one note: its body, label and contour
  const std::size_t count = list.shapes.size();
  for (std::size_t i = 0; i < count; ++i) {
    // The look-ahead stops at the list's end: of five shapes, the fourth and fifth are fetched
    // while the first and second are drawn. Without a target there are no pixels to fetch.
    if (target && i + kAhead < count) prefetch(list.shapes[i + kAhead], list, *target);
    drawShape(painter, list.shapes[i], list, target, lines);
  }
}

}  // namespace tessaly
