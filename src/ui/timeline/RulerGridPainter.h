#pragma once
// The ruler's scale: minutes:seconds ticks (step by zoom) and the bar lines
// with their time signature and tempo. Pure: a snapshot and a QPainter.
// Canvas x = t × zoomX (pixels per second); the ruler is 45 px high.

#include <QPainter>
#include <QRectF>
#include <QSizeF>
#include <memory>
#include <vector>

#include "core/json/Json.h"

namespace tessaly {

struct RulerGridSnapshot {
  double zoomX = 50.0;
  double duration = 30.0;  // seconds
  // Shared with the workspace so `shouldRepaint` can tell a new list from the same one.
  std::shared_ptr<const std::vector<double>> barLines;
  std::shared_ptr<const std::vector<Json>> tempoMap;
};

class RulerGridPainter {
 public:
  explicit RulerGridPainter(RulerGridSnapshot snapshot) : s_(std::move(snapshot)) {}

  void paint(QPainter& painter, const QSizeF& size, const QRectF& visible) const;
  void paint(QPainter& painter, const QSizeF& size) const {
    paint(painter, size, QRectF(QPointF(0, 0), size));
  }
  bool shouldRepaint(const RulerGridPainter& old) const;

 private:
  void paintTicks(QPainter& p, double h, const QRectF& visible) const;
  void paintBars(QPainter& p, const QSizeF& size, const QRectF& visible) const;

  RulerGridSnapshot s_;
};

// The tick step in seconds: 1 from 80 px/s, 5 from 30 px/s, else 10.
double rulerTickStep(double zoomX);
// "mm:ss" of the rounded time.
QString rulerTimeLabel(double seconds);
// "B<n> [<sig>/8] <bpm with one decimal>" for bar `number` at `time`, from the
// tempo segment in force there (the last one starting at or before it; 4 and
// 120 before the first).
QString barLabel(int number, double time, const std::vector<Json>& tempoMap);

}  // namespace tessaly
