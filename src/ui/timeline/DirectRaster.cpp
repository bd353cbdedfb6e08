/*
 * Turns a QPainter's image into a raster target after testing each painter state the direct path
 * depends on. The first test that fails gives an empty optional. When all pass, the painter's
 * translation becomes the target's origin and its clip the target's bounds, in device pixels.
 */
#include "ui/timeline/DirectRaster.h"

#include <QImage>
#include <QPaintEngine>

namespace tessaly {

namespace {

std::optional<raster::PixelFormat> directFormat(QImage::Format format) {
  switch (format) {
    case QImage::Format_RGB32:
      return raster::PixelFormat::rgb32;
    case QImage::Format_ARGB32:
      return raster::PixelFormat::argb32;
    case QImage::Format_ARGB32_Premultiplied:
      return raster::PixelFormat::argb32Premultiplied;
    default:
      return std::nullopt;
  }
}

// The clip of `painter` in device pixels when it is one rectangle (or none).
std::optional<QRect> rectangularClip(const QPainter& painter, const QRect& bounds) {
  if (!painter.hasClipping()) return bounds;
  // The clip region is in logical coordinates, so it is mapped into the space of the image's
  // rectangle before the two are intersected. An empty clip has no rectangles and passes the test
  // below, giving an empty rectangle rather than a refusal.
  const QRegion region = painter.deviceTransform().map(painter.clipRegion());
  if (region.rectCount() > 1) return std::nullopt;
  return region.boundingRect().intersected(bounds);
}

}  // namespace

std::optional<raster::Target> directTarget(QPainter& painter, const raster::Kernels& kernels) {
  QPaintDevice* device = painter.device();
  if (!device || device->devType() != QInternal::Image || !painter.paintEngine() ||
      painter.paintEngine()->type() != QPaintEngine::Raster)
    return std::nullopt;
  auto* image = static_cast<QImage*>(device);
  const std::optional<raster::PixelFormat> format = directFormat(image->format());
  // A shared image would be copied by bits(), away from the painter's buffer.
  if (!format || !image->isDetached()) return std::nullopt;
  const QTransform transform = painter.deviceTransform();
  // Transform types are ordered by complexity, so anything greater than a translation, such as
  // scaling or rotation, is refused.
  if (transform.type() > QTransform::TxTranslate || painter.opacity() != 1.0 ||
      painter.compositionMode() != QPainter::CompositionMode_SourceOver)
    return std::nullopt;
  const std::optional<QRect> clip = rectangularClip(painter, image->rect());
  if (!clip) return std::nullopt;
  return raster::Target(image->bits(), image->bytesPerLine(), *format,
                        raster::Point(transform.dx(), transform.dy()),
                        raster::Rect(clip->x(), clip->y(), clip->width(), clip->height()), kernels);
}

}  // namespace tessaly
