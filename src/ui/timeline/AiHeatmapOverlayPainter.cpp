/*
 * Paints the heat map's bands and decides when they need repainting. The layer builds a painter
 * from the workspace's current result and zoom for each call; takeRepaint() keeps the latest one
 * to compare with the next.
 */
#include "ui/timeline/AiHeatmapOverlayPainter.h"

#include "core/workspace/TessalyDAWStateBase.h"

namespace tessaly {
namespace {

std::shared_ptr<const AiHeatmap> heatmapOf(const TessalyDAWStateBase& s) {
  return s.aiDetectionResult ? s.aiDetectionResult->heatmapList : nullptr;
}

}  // namespace

void AiHeatmapOverlayPainter::paint(QPainter& p, const QSizeF& canvas, const QRectF& visible) const {
  if (!heatmap_) return;
  const AiHeatmap& map = *heatmap_;
  const double top = canvas.height() - kBandHeight;
  for (std::size_t i = 0; i + 1 < map.size(); ++i) {
    const double x0 = map[i].time * zoomX_, x1 = map[i + 1].time * zoomX_;
    // Skips windows that share a time or run backwards, and bands outside the visible area. The
    // last window only ends the band before it.
    if (x1 <= x0 || x1 < visible.left() || x0 > visible.right()) continue;
    const QRectF band(x0, top, x1 - x0, kBandHeight);
    p.fillRect(band, QColor::fromRgba(aiHeatBandColor(map[i].score)));
    if (aiHeatBandHasEdge(map[i].score))
      p.fillRect(QRectF(x0, top, x1 - x0, kEdgeHeight), QColor::fromRgba(kAiHeatEdgeColor));
  }
}

bool AiHeatmapLayer::isShown(const TessalyDAWStateBase& s) const {
  return s.aiDetectionResult && !s.aiDetectionResult->heatmap().empty();
}

void AiHeatmapLayer::paint(QPainter& p, const TessalyDAWStateBase& s, const QSizeF& canvas,
                           const QRectF& visible) const {
  AiHeatmapOverlayPainter(heatmapOf(s), s.zoomX).paint(p, canvas, visible);
}

// Remembers the new state whatever the answer, so a second call with an unchanged workspace
// returns false.
bool AiHeatmapLayer::takeRepaint(const TessalyDAWStateBase& s) {
  AiHeatmapOverlayPainter next(heatmapOf(s), s.zoomX);
  const bool repaint = !last_ || next.shouldRepaint(*last_);
  last_.emplace(std::move(next));
  return repaint;
}

}  // namespace tessaly
