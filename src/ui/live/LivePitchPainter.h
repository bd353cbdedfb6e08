#pragma once
// The live trainer's trace: the piano-row grid (black-key rows faintly
// shaded, a faint line at each row's top) and the pitch history as a red
// line, oldest entry at the left, one step of W / historyLength per entry;
// every gap breaks the line.
//
// Pure: a snapshot and a QPainter. A pitch p has its row centre at
// (maxMidi − p) × rowHeight + rowHeight / 2. UI thread only.

#include <QPainter>
#include <QSizeF>

#include "core/pitch/LivePitchTracker.h"

namespace tessaly {

struct LivePitchSnapshot {
  PitchHistory history;
  std::size_t historyLength = LivePitchRules::kHistoryLength;
  int minMidi = 36;
  int maxMidi = 84;
  double rowHeight = 24.0;  // px
};

class LivePitchPainter {
 public:
  static constexpr unsigned kTraceColor = 0xFFF44336;  // red
  static constexpr double kTraceWidth = 3.0;           // px

  explicit LivePitchPainter(LivePitchSnapshot snapshot) : s_(std::move(snapshot)) {}

  void paint(QPainter& painter, const QSizeF& size) const;
  // Every new history is drawn.
  bool shouldRepaint(const LivePitchPainter&) const { return true; }

 private:
  LivePitchSnapshot s_;
};

}  // namespace tessaly
