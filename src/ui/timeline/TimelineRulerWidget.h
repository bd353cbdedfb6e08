#pragma once
// The 45 px ruler above the timeline, scrolled in step with it: the loop
// band, the time and bar scale, and the marker pins (tap: jump there, long
// press: delete). A tap or drag elsewhere moves the playhead. UI thread only.

#include <QTimer>
#include <QWidget>
#include <optional>

#include "app/workspace/TessalyDAWState.h"
#include "ui/timeline/RulerGridPainter.h"

namespace tessaly {

class ScrollPosition;

class TimelineRulerWidget : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 45;
  static constexpr int kPinSize = 18;
  static constexpr int kLongPressMs = 500;

  // `scrollX` is the timeline's horizontal scroll position; the ruler's
  // content starts `leftInset` px from its left edge (the key strip's width).
  TimelineRulerWidget(TessalyDAWState& state, ScrollPosition& scrollX, int leftInset,
                      QWidget* parent = nullptr);

  // The marker whose pin covers the local point, if any.
  std::optional<TimelineMarker> markerAt(QPointF local) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  double canvasX(QPointF local) const;
  void jumpToX(QPointF local);
  void refreshGrid();
  void paintPin(QPainter& p, double x) const;

  TessalyDAWState& state_;
  ScrollPosition& scrollX_;
  int leftInset_;
  std::optional<RulerGridPainter> grid_;
  std::shared_ptr<const std::vector<double>> barLines_;
  std::shared_ptr<const std::vector<Json>> tempoMap_;
  QTimer longPress_;
  std::optional<TimelineMarker> pressedMarker_;
  bool longPressed_ = false;
};

}  // namespace tessaly
