#pragma once
// Darkens the timeline outside the global trim range and marks its edges.
// Pure: a snapshot and a QPainter; x = t × zoomX (pixels per second).

#include <QPainter>
#include <QRectF>
#include <QSizeF>

namespace tessaly {

struct TrimSnapshot {
  double trimStart = 0.0;   // seconds
  double trimEnd = 9999.0;  // seconds; beyond the canvas means no end trim
  double zoomX = 50.0;
  bool operator==(const TrimSnapshot&) const = default;
};

class GlobalTrimPainter {
 public:
  explicit GlobalTrimPainter(TrimSnapshot snapshot) : s_(snapshot) {}
  void paint(QPainter& painter, const QSizeF& size, const QRectF& visible) const;
  void paint(QPainter& painter, const QSizeF& size) const {
    paint(painter, size, QRectF(QPointF(0, 0), size));
  }
  bool shouldRepaint(const GlobalTrimPainter& old) const { return !(s_ == old.s_); }

 private:
  TrimSnapshot s_;
};

}  // namespace tessaly
