#pragma once
// The live trainer's grid, scrolled vertically: rows for MIDI 84 (top) down
// to 36, 24 px each (1176 px in all); a 60 px key strip at the left with
// the current pitch's key lit in its deviation colour, a 2 px black line,
// and the trace beside it. Each new history scrolls the latest pitch to
// the middle of the view. UI thread only.

#include <QScrollArea>
#include <optional>

#include "core/pitch/LivePitchTracker.h"

namespace tessaly {

class LiveScrollingCanvas : public QScrollArea {
  Q_OBJECT
 public:
  static constexpr int kMinMidi = 36;
  static constexpr int kMaxMidi = 84;
  static constexpr int kRowHeight = 24;  // px
  static constexpr int kGridHeight = (kMaxMidi - kMinMidi + 1) * kRowHeight;
  static constexpr int kKeyWidth = 60;  // px
  static constexpr int kBorder = 2;     // px, black, between keys and trace

  explicit LiveScrollingCanvas(QWidget* parent = nullptr);

  void setHistory(const PitchHistory& history, std::size_t historyLength = LivePitchRules::kHistoryLength);
  const PitchHistory& history() const { return history_; }
  // The row content (keys and trace), for pictures and pixel tests.
  QWidget* content() const { return widget(); }
  // The scroll offset that centres `midi` in the viewport, within the range.
  int centringOffset(double midi) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Content;
  void centreLatestPitch();

  PitchHistory history_;
  std::size_t historyLength_ = LivePitchRules::kHistoryLength;
};

}  // namespace tessaly
