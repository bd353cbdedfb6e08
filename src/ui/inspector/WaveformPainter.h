#pragma once
// The miniature waveform of the AI forensics dialog: one grey line per
// waveform value (centred, 0.75 × value × strip height each way, so a value
// of 1 overshoots the strip), a red or amber line and dot per shown event and
// the dialog's cyan playhead. Pure: it draws its inputs and keeps nothing.
// UI thread only.

#include <QPainter>
#include <QSizeF>
#include <vector>

#include "core/json/Json.h"

namespace tessaly {

class WaveformPainter {
 public:
  static constexpr std::uint32_t kWaveColor = 0xFF455A64;
  static constexpr std::uint32_t kPlayheadColor = 0xFF18FFFF;

  WaveformPainter(std::vector<double> waveform, std::vector<Json> events, double durationSec,
                  double playheadSec)
      : waveform_(std::move(waveform)),
        events_(std::move(events)),
        durationSec_(durationSec),
        playheadSec_(playheadSec) {}

  // Draws nothing without values or with a duration of 0 or less.
  void paint(QPainter& painter, const QSizeF& size) const;
  // The playhead and the events change with every rebuild of the dialog.
  bool shouldRepaint(const WaveformPainter&) const { return true; }

 private:
  std::vector<double> waveform_;
  std::vector<Json> events_;
  double durationSec_;
  double playheadSec_;
};

}  // namespace tessaly
