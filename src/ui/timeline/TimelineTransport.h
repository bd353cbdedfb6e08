#pragma once
// The per-frame transport loop of the timeline: while the workspace plays it
// reads the reference voice's position, wraps loops, stops at the trim end,
// moves the displayed playhead (0.1 s behind the engine, for the output
// latency), feeds the level meters and mutes voices inside cut regions (0.02 s
// behind), and keeps the views on the music: the playhead at 35 % of the
// width, the view easing towards the sung register.
//
// Its ticker runs at the screen's refresh rate and only while playing.
// UI thread only; owned by the timeline canvas.

#include <QObject>
#include <QTimer>
#include <optional>

#include "app/workspace/TessalyDAWState.h"
#include "core/timeline/NoteView.h"

namespace tessaly {

class ScrollPosition;

class TimelineTransport : public QObject {
  Q_OBJECT
 public:
  // The scroll positions may be null (no view attached).
  // `notes` is the canvas's view of the active stem's notes (it outlives the transport).
  TimelineTransport(TessalyDAWState& state, NoteView& notes, ScrollPosition* horizontal,
                    ScrollPosition* vertical, QObject* parent = nullptr);

  // The displayed playhead, seconds.
  double playhead() const { return playhead_; }
  void setPlayhead(double seconds);

  // One frame of the loop.
  void onFrame();
  // Starts the ticker when the workspace plays (the ticker stops itself on
  // the first frame that finds it stopped).
  void syncTicker();
  bool tickerActive() const { return ticker_.isActive(); }

  static constexpr double kVisualLatency = 0.1;  // s
  static constexpr double kMeterLatency = 0.02;  // s

 signals:
  void playheadChanged(double seconds);
  // A playing frame ran: meters and voice volumes are new.
  void frameAdvanced();

 private:
  std::optional<audio::VoiceHandle> referenceVoice();
  void updateMeters(double meterTime);
  void applyCutMuting(double meterTime);
  void followHorizontally(double shown);
  void followVertically(double position);

  TessalyDAWState& state_;
  NoteView& notes_;  // the canvas's, brought up to date before each use
  ScrollPosition* horizontal_;
  ScrollPosition* vertical_;
  QTimer ticker_;
  double playhead_ = 0.0;
};

}  // namespace tessaly
