#pragma once
// The 24 px overview strip under the timeline: the whole song with its stem
// silhouettes, the visible window and the playhead. A tap or drag jumps
// there. Repaints on every rebuild, scroll step and playhead move. UI thread only.

#include <QWidget>

#include "app/workspace/TessalyDAWState.h"

namespace tessaly {

class ScrollPosition;
class TimelineTransport;

class MacroMinimapWidget : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 24;

  // `scrollX` is the timeline's horizontal scroll (null: no timeline view,
  // the window is the whole song); `transport` (may be null) moves the playhead.
  MacroMinimapWidget(TessalyDAWState& state, ScrollPosition* scrollX, TimelineTransport* transport,
                     QWidget* parent = nullptr);

  // The time a strip x stands for: clamp(x, 0, w) / w × songDuration.
  double timeAt(double x) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  TessalyDAWState& state_;
  ScrollPosition* scrollX_;
};

}  // namespace tessaly
