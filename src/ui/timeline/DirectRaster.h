#pragma once
// The raster library's targets for the QImage a QPainter draws on, and the
// conversions between Qt's geometry and colours and the raster library's.
//
// A target exists only when the painter draws on a detached QImage of a
// 32-bit RGB format with at most a translation, source-over, full opacity
// and a rectangular clip; otherwise the caller draws with the QPainter.
// Whatever is drawn through the target lands at once, so it keeps its order
// with what the QPainter draws around it. Coordinates are the painter's
// logical pixels. UI thread only; a target borrows the painter's image and
// must not outlive the painting.

#include <QColor>
#include <QPainter>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <cstdint>
#include <optional>

#include "raster/Target.h"

namespace tessaly {

// The target of `painter`, drawn with `kernels`, or nothing when it cannot
// be drawn into directly.
std::optional<raster::Target> directTarget(QPainter& painter,
                                           const raster::Kernels& kernels = raster::bestKernels());

inline raster::Point rasterPoint(QPointF point) {
  return {point.x(), point.y()};
}
inline QPointF qtPoint(raster::Point point) {
  return {point.x(), point.y()};
}
inline raster::RectF rasterRect(const QRectF& rect) {
  return {rect.x(), rect.y(), rect.width(), rect.height()};
}
inline QRect qtRect(const raster::Rect& rect) {
  return {rect.left(), rect.top(), rect.width(), rect.height()};
}
// `color` premultiplied by its alpha, as the raster library draws it.
inline std::uint32_t premultipliedOf(const QColor& color) {
  return raster::premultiply(color.rgba());
}

}  // namespace tessaly
