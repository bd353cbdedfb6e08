#pragma once
// The live intonation trainer: listens to the microphone, detects the sung
// pitch about 21 times a second and draws the last seven seconds of it over
// the piano-row grid, with the current note named in the header and lit on
// the key strip. The back button runs the exit action.
//
// The view opens its capture source as soon as it is shown and releases it
// when it stops listening (stopListening(), or its destruction). Captured
// PCM is drained on the UI thread every few milliseconds; a frame's
// analysis takes well under a millisecond, so it runs there too, in order,
// and nothing is analysed once the view has stopped. UI thread only.

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "audio/capture/CaptureSource.h"
#include "core/pitch/LivePitchTracker.h"

class QLabel;
class QTimer;
class QToolButton;

namespace tessaly {

class LiveScrollingCanvas;
class MessageBar;

class LivePedagogyView : public QWidget {
  Q_OBJECT
 public:
  using CaptureOpener = std::function<Result<std::unique_ptr<audio::CaptureSource>>()>;

  static constexpr int kDrainIntervalMs = 10;
  static constexpr int kDeniedMessageMs = 5000;

  // `openCapture`: how the microphone is reached (null: PortAudio's default
  // input). `onExit`: what the back button does.
  explicit LivePedagogyView(std::function<void()> onExit, CaptureOpener openCapture = {},
                            QWidget* parent = nullptr);
  ~LivePedagogyView() override;

  // Releases the microphone; nothing captured afterwards is analysed.
  void stopListening();
  bool isListening() const { return capture_ != nullptr; }

  const PitchHistory& pitchHistory() const { return tracker_.history(); }
  // "Target: A4", or "Listening..." while the latest entry is no pitch.
  QString targetText() const;
  LiveScrollingCanvas* canvas() const { return canvas_; }
  QToolButton* backButton() const { return back_; }
  MessageBar* messageBar() const { return messages_; }

  // "C4" for 60, "A4" for 69.
  static QString _midiToNoteName(int midi);

 private:
  void _startLiveTracking();
  void drainCapture();
  void refresh();

  std::function<void()> onExit_;
  CaptureOpener openCapture_;
  std::unique_ptr<audio::CaptureSource> capture_;
  LivePitchTracker tracker_;
  std::vector<std::uint8_t> chunk_;
  QTimer* drainTimer_ = nullptr;
  QToolButton* back_ = nullptr;
  QLabel* target_ = nullptr;
  LiveScrollingCanvas* canvas_ = nullptr;
  MessageBar* messages_ = nullptr;
};

}  // namespace tessaly
