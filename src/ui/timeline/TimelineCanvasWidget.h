#pragma once
// The central editing surface of the workspace: the key strip at the left,
// the note lane with its layers scrolling over time and pitch, and the
// per-frame transport loop. Taps open notes (or remove cuts in cut mode);
// drags in a drag mode retune the active stem's notes, in cut mode they draw
// cut regions; otherwise a drag scrolls the view.
//
// Scroll lock: while a drag mode, a note drag or cut mode is on, the user
// cannot scroll either view. UI thread only; reads the workspace at every
// rebuild (its `changed()` signal).

#include <QScrollBar>
#include <QWidget>
#include <memory>
#include <optional>

#include "app/workspace/TessalyDAWState.h"
#include "core/timeline/DisplayNotes.h"
#include "core/timeline/NoteView.h"
#include "ui/timeline/ScrollPosition.h"
#include "ui/timeline/TimelineSurface.h"
#include "ui/timeline/TimelineTransport.h"

namespace tessaly {

class KeyStripWidget;
class TimelineOverlayLayer;

class TimelineCanvasWidget : public QWidget, private TimelineGestures {
  Q_OBJECT
 public:
  explicit TimelineCanvasWidget(TessalyDAWState& state, QWidget* parent = nullptr);
  ~TimelineCanvasWidget() override;

  // The scroll positions of the two views (pixels).
  ScrollPosition& timelineScrollX() { return scrollX_; }
  ScrollPosition& timelineScrollY() { return scrollY_; }
  TimelineTransport& transport() { return transport_; }
  TimelineSurface& gestureSurface() { return *surface_; }
  KeyStripWidget& keyStrip() { return *keys_; }

  // The canvas: max(view width, songDuration × zoomX) wide, the rows high.
  QSizeF canvasSize() const;
  int maxMidi() const { return state_.base.timelineMaxMidi(); }
  int minMidi() const { return state_.base.timelineMinMidi(); }
  const SharedDisplayNotes& displayNotes() const { return notes_.notes(); }
  std::optional<int> draggedIndex() const { return draggedIndex_; }
  int scrollGeneration() const { return scrollGeneration_; }

  // Zoom keeping the time at 35 % of the view (or at `anchorViewX`, pixels
  // from the left of the view), or the sung pitch, in place.
  void setZoomX(double zoomX, std::optional<double> anchorViewX = std::nullopt);
  void setZoomY(double zoomY);
  // Shows the whole song and every row. Until the user zooms again, a
  // resized view fits itself anew.
  void _fitToScreen();
  bool isFitted() const { return fitted_; }
  // The zoom limits (pixels per second, pixels per semitone).
  static constexpr double kMinZoomX = 1.0;
  static constexpr double kMaxZoomX = 500.0;
  static constexpr double kMinZoomY = 4.0;
  static constexpr double kMaxZoomY = 60.0;

  // The layers between the note lane and the trim shade (bottom first).
  void setDualTakeLayer(std::unique_ptr<TimelineOverlayLayer> layer);
  void setAiHeatmapLayer(std::unique_ptr<TimelineOverlayLayer> layer);

  // Scroll notifications of the horizontal view (also fed by the scroll
  // bar and the wheel): user scrolling, scrubbing and its 150 ms end.
  void onScrollStart(bool byUser);
  void onScrollUpdate(double delta, bool byUser);
  void onScrollEnd();

  static constexpr int kScrollEndDelayMs = 150;

 signals:
  // A note was tapped with dragging off: the index in the active stem's notes.
  void noteTapped(int index);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // TimelineGestures
  bool dragHandlersPresent() const override;
  void tap(QPointF canvasPos) override;
  void dragStart(QPointF canvasPos) override;
  void dragUpdate(QPointF canvasPos) override;
  void dragEnd() override;
  void dragCancel() override;
  void panStart() override;
  void panBy(QPointF delta) override;
  void panEnd() override;
  void wheel(QPointF delta) override;
  void wheelZoomTime(double steps, double viewX) override;
  void wheelZoomPitch(double steps) override;

  void rebuild();
  void refreshLayers();
  void refreshKeys();
  void updateMetrics();
  void syncScrollBars();
  void applyScrollLock();
  bool scrollLocked() const;
  void scrub();
  void dragNote(double pointerY);
  void _playPitchFeedback(double pitch);
  void followJump(double seconds);
  void paintOverlays(QPainter& p, const QSizeF& canvas, const QRectF& visible) const;

  TessalyDAWState& state_;
  ScrollPosition scrollX_;
  ScrollPosition scrollY_;
  NoteView notes_;  // the active stem's notes as drawn; read by transport_ too
  TimelineTransport transport_;
  KeyStripWidget* keys_;
  TimelineSurface* surface_;
  QScrollBar* hbar_;
  QScrollBar* vbar_;
  std::unique_ptr<TimelineOverlayLayer> dualTakeLayer_;
  std::unique_ptr<TimelineOverlayLayer> aiHeatmapLayer_;

  int scrollGeneration_ = 0;
  std::optional<int> draggedIndex_;
  double dragOriginY_ = 0.0;
  std::optional<double> selectionStartX_;
  std::optional<double> selectionEndX_;
  int dragOriginSemitoneShift_ = 0;
  int dragOriginCentsShift_ = 0;
  bool syncingBars_ = false;
  bool fitted_ = false;  // the view shows the whole song; a resize keeps it so
};

}  // namespace tessaly
