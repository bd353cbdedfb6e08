#pragma once
// The AI-vocal heat map along the bottom 12 px of the timeline canvas: for
// each pair of neighbouring windows with a positive width, a band from the
// first window's time to the next one's (x = t × zoomX), coloured by the
// first window's score: red above 0.75 (with a 2 px red line along its top),
// orange above 0.45, faint teal otherwise. Pure painter; the layer below
// feeds it from the workspace and is shown only while the last scan's answer
// carried a heat map. UI thread only.

#include <memory>
#include <optional>

#include "core/inspection/AiDetection.h"
#include "ui/timeline/TimelineOverlayLayer.h"

namespace tessaly {

class AiHeatmapOverlayPainter {
 public:
  static constexpr double kBandHeight = 12.0;
  static constexpr double kEdgeHeight = 2.0;

  AiHeatmapOverlayPainter(std::shared_ptr<const AiHeatmap> heatmap, double zoomX)
      : heatmap_(std::move(heatmap)), zoomX_(zoomX) {}

  void paint(QPainter& painter, const QSizeF& canvas, const QRectF& visible) const;
  // A new list (a new scan) or another zoom.
  bool shouldRepaint(const AiHeatmapOverlayPainter& old) const {
    return heatmap_ != old.heatmap_ || zoomX_ != old.zoomX_;
  }

 private:
  std::shared_ptr<const AiHeatmap> heatmap_;
  double zoomX_;
};

class AiHeatmapLayer : public TimelineOverlayLayer {
 public:
  bool isShown(const TessalyDAWStateBase& workspace) const override;
  void paint(QPainter& painter, const TessalyDAWStateBase& workspace, const QSizeF& canvas,
             const QRectF& visible) const override;
  bool takeRepaint(const TessalyDAWStateBase& workspace) override;

 private:
  std::optional<AiHeatmapOverlayPainter> last_;
};

}  // namespace tessaly
