#pragma once
// The strip level meter: eight segments (five green, two amber, one red);
// the first ceil(level × 8) are lit, the rest drawn faint. Repaints only when
// the lit count changes. UI thread only.

#include <QWidget>

class QPainter;

namespace tessaly {

// Draws the eight segments into `area` with `lit` of them opaque.
void paintHorizontalVuMeter(QPainter& painter, const QRectF& area, int lit);

class ChannelVuMeter : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 48;
  static constexpr int kHeight = 6;

  explicit ChannelVuMeter(QWidget* parent = nullptr);
  // `level` 0..1 (values outside are clamped by the segment rule).
  void setLevel(double level);
  int litSegments() const { return lit_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int lit_ = 0;
};

}  // namespace tessaly
