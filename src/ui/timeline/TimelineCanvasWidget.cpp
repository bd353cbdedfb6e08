/*
 * Lays out the key strip, the drawing surface and two scroll bars, and keeps them in step with the
 * shared state and two scroll positions. A state change runs rebuild(), which refreshes the note
 * list first, then the canvas metrics, the layers and the keys, since the later steps read what
 * the earlier ones set. Scroll bars, wheel and pans move the scroll positions, whose signals move
 * the surface, while horizontal moves are also reported as a scroll that may scrub the playhead.
 * Taps and drags are turned into note shifts or cuts through state_.update(), with the drag's
 * starting values held here between calls.
 */
#include "ui/timeline/TimelineCanvasWidget.h"
#include "app/shell/LogCategories.h"

#include <QDebug>
#include <QGridLayout>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "app/workspace/DawAudioController.h"
#include "core/pitch/PitchLabels.h"
#include "core/timeline/TimelineRules.h"
#include "core/workspace/ViewGeometry.h"
#include "ui/timeline/KeyStripWidget.h"
#include "ui/timeline/TimelineOverlayLayer.h"

namespace tessaly {

namespace {
const char* dragModeName(DragMode mode) {
  switch (mode) {
    case DragMode::semitone:
      return "DragMode.semitone";
    case DragMode::microTuning:
      return "DragMode.microTuning";
    case DragMode::off:
      break;
  }
  return "DragMode.off";
}
}  // namespace

TimelineCanvasWidget::TimelineCanvasWidget(TessalyDAWState& state, QWidget* parent)
    : QWidget(parent), state_(state), transport_(state, notes_, &scrollX_, &scrollY_) {
  keys_ = new KeyStripWidget(this);
  surface_ = new TimelineSurface(*this, this);
  hbar_ = new QScrollBar(Qt::Horizontal, this);
  vbar_ = new QScrollBar(Qt::Vertical, this);
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  grid->addWidget(keys_, 0, 0);
  grid->addWidget(surface_, 0, 1);
  grid->addWidget(vbar_, 0, 2);
  grid->addWidget(hbar_, 1, 1);
  setMinimumHeight(120);
  scrollX_.setAttached(true);
  scrollY_.setAttached(true);

  connect(&state_, &TessalyDAWState::changed, this, &TimelineCanvasWidget::rebuild);
  connect(&state_, &TessalyDAWState::playheadJumped, this, &TimelineCanvasWidget::followJump);
  connect(&transport_, &TimelineTransport::playheadChanged, this, &TimelineCanvasWidget::refreshKeys);
  // Both axis handlers pass the full pair of offsets, because the surface takes its scroll as one
  // point. Only the vertical one also moves the key strip.
  connect(&scrollX_, &ScrollPosition::offsetChanged, this, [this] {
    surface_->setScroll(QPointF(scrollX_.offset(), scrollY_.offset()));
    syncScrollBars();
  });
  connect(&scrollY_, &ScrollPosition::offsetChanged, this, [this] {
    surface_->setScroll(QPointF(scrollX_.offset(), scrollY_.offset()));
    keys_->setScrollY(scrollY_.offset());
    syncScrollBars();
  });
  connect(hbar_, &QScrollBar::sliderPressed, this, [this] { onScrollStart(true); });
  connect(hbar_, &QScrollBar::sliderReleased, this, [this] { onScrollEnd(); });
  connect(hbar_, &QScrollBar::valueChanged, this, [this](int value) {
    // syncScrollBars() sets bar values itself, and without this guard the rounded value would be
    // written back: an offset of 100.4 sets the bar to 100, which would then pull the offset to
    // 100.
    if (syncingBars_) return;
    // Taken before jumpTo() changes the offset it is measured from.
    const double delta = value - scrollX_.offset();
    // A thumb drag is bracketed by sliderPressed and sliderReleased. A click in the trough or an
    // arrow step sends neither, so the start and end are reported here around the single jump.
    const bool dragged = hbar_->isSliderDown();
    if (!dragged) onScrollStart(true);
    scrollX_.jumpTo(value);
    onScrollUpdate(delta, true);
    if (!dragged) onScrollEnd();
  });
  connect(vbar_, &QScrollBar::valueChanged, this, [this](int value) {
    if (!syncingBars_) scrollY_.jumpTo(value);
  });
  surface_->setOverlays([this](QPainter& p, const QSizeF& canvas, const QRectF& visible) {
    paintOverlays(p, canvas, visible);
  });
  rebuild();
}

TimelineCanvasWidget::~TimelineCanvasWidget() = default;

// Missing values fall back to 30 s, 50 px per second and 8 px per row, so an empty song gives 30 *
// 50 = 1500 px. The width is never less than the surface's. Both end pitches have a row: a range
// of 36 to 83 is 48 rows, or 384 px at 8 px each.
QSizeF TimelineCanvasWidget::canvasSize() const {
  const TessalyDAWStateBase& s = state_.base;
  const double duration = s.songDuration <= 0 ? 30.0 : s.songDuration;
  const double zoomX = s.zoomX <= 0 ? 50.0 : s.zoomX;
  const double zoomY = s.zoomY <= 0 ? 8.0 : s.zoomY;
  return {std::max<double>(surface_->width(), duration * zoomX), (maxMidi() - minMidi() + 1) * zoomY};
}

void TimelineCanvasWidget::rebuild() {
  const TessalyDAWStateBase& s = state_.base;
  // The display list and its index are rebuilt only when the notes changed.
  notes_.update(s.rawNotes());
  updateMetrics();
  // During playback or a user scroll the transport's playhead moves on its own, and a state change
  // in between must not pull it back to the stored time.
  if (!s.isPlaying && !s.isUserScrolling) transport_.setPlayhead(s.playheadTime);
  refreshLayers();
  refreshKeys();
  applyScrollLock();
  transport_.syncTicker();
}

// Hands the surface a complete snapshot of what it draws. The cut selection calls this alone,
// since moving its edges changes neither the notes nor the canvas size.
void TimelineCanvasWidget::refreshLayers() {
  const TessalyDAWStateBase& s = state_.base;
  PianoRollSnapshot roll;
  roll.displayNotes = notes_.notes();
  roll.noteIndex = notes_.index();
  const ContourTrace* trace = s.allStemsContinuousXray.find(s.activeStem);
  roll.xrayPoints = trace;
  roll.zoomX = s.zoomX;
  roll.zoomY = s.zoomY;
  roll.minMidi = minMidi();
  roll.maxMidi = maxMidi();
  roll.xrayVisible = s.xrayVisible;
  roll.isDrumTrack = s.activeStem == "drums";
  roll.draggedIndex = draggedIndex_;
  roll.dragOriginSemitoneShift = dragOriginSemitoneShift_;
  roll.isDualContourActive = s.isDualContourActive;
  if (const auto* cuts = s.cutRegions.find(s.activeStem)) roll.stemCutRegions = *cuts;
  roll.selectionStartX = selectionStartX_;
  roll.selectionEndX = selectionEndX_;
  roll.barLines = s.barLines;
  surface_->setNoteLane(std::move(roll));
  surface_->setTrim({s.trimStart, s.trimEnd, s.zoomX});
  surface_->setPlayhead(transport_.playhead(), s.zoomX);
}

// Runs at each playhead change, so it passes on the keys and the playhead and leaves the layer
// snapshot alone.
void TimelineCanvasWidget::refreshKeys() {
  const TessalyDAWStateBase& s = state_.base;
  keys_->setKeys({minMidi(), maxMidi(), s.zoomY, s.activeStem == "drums", transport_.playhead(),
                  notes_.notes(), draggedIndex_, notes_.index()});
  surface_->setPlayhead(transport_.playhead(), s.zoomX);
}

// Either layer may be unset. The heatmap is painted second, so it lies over the dual take layer
// where both are shown.
void TimelineCanvasWidget::paintOverlays(QPainter& p, const QSizeF& canvas, const QRectF& visible) const {
  const TessalyDAWStateBase& s = state_.base;
  if (dualTakeLayer_ && dualTakeLayer_->isShown(s)) dualTakeLayer_->paint(p, s, canvas, visible);
  if (aiHeatmapLayer_ && aiHeatmapLayer_->isShown(s)) aiHeatmapLayer_->paint(p, s, canvas, visible);
}

void TimelineCanvasWidget::setDualTakeLayer(std::unique_ptr<TimelineOverlayLayer> layer) {
  dualTakeLayer_ = std::move(layer);
  surface_->invalidateLayers();
}

void TimelineCanvasWidget::setAiHeatmapLayer(std::unique_ptr<TimelineOverlayLayer> layer) {
  aiHeatmapLayer_ = std::move(layer);
  surface_->invalidateLayers();
}

void TimelineCanvasWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The fit below reads the viewport sizes and the clamp reads the extents, so the metrics are
  // brought up to date first.
  updateMetrics();
  // A fitted view stays fitted; otherwise the time at the left edge stays
  // put and the canvas clamps the scroll so the view is always filled.
  if (fitted_) {
    _fitToScreen();
    // The fit changed both zooms, and with them the canvas size.
    updateMetrics();
  } else {
    scrollX_.jumpTo(clampScroll(scrollX_.offset(), scrollX_.extent()));
    scrollY_.jumpTo(clampScroll(scrollY_.offset(), scrollY_.extent()));
  }
}

// The scrollable distance is the canvas less the surface: a 1500 px canvas on an 800 px surface
// leaves 700 px.
void TimelineCanvasWidget::updateMetrics() {
  const QSizeF canvas = canvasSize();
  surface_->setCanvasSize(canvas);
  scrollX_.setMetrics(canvas.width() - surface_->width(), surface_->width());
  scrollY_.setMetrics(canvas.height() - surface_->height(), surface_->height());
  syncScrollBars();
}

void TimelineCanvasWidget::syncScrollBars() {
  // setRange() can change a bar's value as well as setValue(), so the flag covers the whole block.
  syncingBars_ = true;
  // Rounded up so that the end of a fractional extent stays in range: 700.3 gives 701, where
  // cutting it off would stop the bar at 700.
  hbar_->setRange(0, static_cast<int>(std::ceil(scrollX_.extent())));
  hbar_->setPageStep(static_cast<int>(scrollX_.viewport()));
  hbar_->setValue(static_cast<int>(std::lround(scrollX_.offset())));
  vbar_->setRange(0, static_cast<int>(std::ceil(scrollY_.extent())));
  vbar_->setPageStep(static_cast<int>(scrollY_.viewport()));
  vbar_->setValue(static_cast<int>(std::lround(scrollY_.offset())));
  syncingBars_ = false;
}

bool TimelineCanvasWidget::scrollLocked() const {
  const TessalyDAWStateBase& s = state_.base;
  return s.dragMode != DragMode::off || draggedIndex_.has_value() || s.cutMode;
}

void TimelineCanvasWidget::applyScrollLock() {
  hbar_->setEnabled(!scrollLocked());
  vbar_->setEnabled(!scrollLocked());
}

// --- zoom

void TimelineCanvasWidget::setZoomX(double zoomX, std::optional<double> anchorViewX) {
  fitted_ = false;
  zoomX = std::clamp(zoomX, kMinZoomX, kMaxZoomX);
  // Read before update() overwrites it. With offset 200, anchor 100 and zoom going from 50 to 100,
  // the target is 300 * 100 / 50 - 100 = 500, and the anchor shows 6 s before and after.
  const double oldZoom = state_.base.zoomX;
  // The time under the anchor stays under it.
  const double target = anchorViewX
                            ? (scrollX_.offset() + *anchorViewX) * zoomX / oldZoom - *anchorViewX
                            : zoomXScrollTarget(scrollX_.offset(), scrollX_.viewport(), oldZoom, zoomX);
  state_.update([&] { state_.base.zoomX = zoomX; });
  scrollX_.jumpTo(std::max(target, 0.0));
  // The extent for the new zoom may not be settled yet, so the target is only kept from going
  // negative at first and is clamped once control is back in the event loop. Passing this as
  // context drops the call if the widget is gone by then.
  QTimer::singleShot(0, this, [this, target] { scrollX_.jumpTo(clampScroll(target, scrollX_.extent())); });
}

void TimelineCanvasWidget::setZoomY(double zoomY) {
  fitted_ = false;
  zoomY = std::clamp(zoomY, kMinZoomY, kMaxZoomY);
  // This refers to the live state, so the focus and the target must both be worked out before
  // update() replaces s.zoomY.
  const TessalyDAWStateBase& s = state_.base;
  const double focus = zoomYFocusPitch(s.rawNotes(), s.playheadTime, maxMidi(), scrollY_.offset(),
                                       scrollY_.viewport(), s.zoomY);
  const double target = zoomYScrollTarget(focus, maxMidi(), scrollY_.offset(), s.zoomY, zoomY);
  state_.update([&] { state_.base.zoomY = zoomY; });
  scrollY_.jumpTo(std::max(target, 0.0));
  QTimer::singleShot(0, this, [this, target] { scrollY_.jumpTo(clampScroll(target, scrollY_.extent())); });
}

void TimelineCanvasWidget::_fitToScreen() {
  const FitZoom fit =
      fitToScreen(state_.base.songDuration, scrollX_.viewport(), scrollY_.viewport(), minMidi(), maxMidi());
  // Both zooms change in one update, so no listener sees a half-fitted view.
  state_.update([&] {
    state_.base.zoomX = fit.zoomX;
    state_.base.zoomY = fit.zoomY;
  });
  scrollX_.jumpTo(0);
  scrollY_.jumpTo(0);
  // Makes resizeEvent() fit again at each resize, until setZoomX() or setZoomY() clears it.
  fitted_ = true;
}

void TimelineCanvasWidget::followJump(double seconds) {
  // After the next layout, when the content width is known.
  QTimer::singleShot(0, this, [this, seconds] {
    if (scrollX_.extent() <= 0) return;
    scrollX_.jumpTo(clampScroll(playheadScrollTarget(seconds, state_.base.zoomX, scrollX_.viewport()),
                                scrollX_.extent()));
  });
}

// --- scroll notifications

void TimelineCanvasWidget::onScrollStart(bool byUser) {
  if (state_.base.dragMode != DragMode::off || !byUser) return;
  // Voids a timer left by an earlier onScrollEnd(), which would otherwise clear isUserScrolling in
  // the middle of this scroll.
  ++scrollGeneration_;
  state_.base.isUserScrolling = true;
}

void TimelineCanvasWidget::onScrollUpdate(double delta, bool byUser) {
  TessalyDAWStateBase& s = state_.base;
  if (s.dragMode != DragMode::off) return;
  // A move of 2 px or less does not by itself count as a user scroll, but it still scrubs when
  // onScrollStart() has already set the flag.
  if (byUser && std::abs(delta) > 2) {
    ++scrollGeneration_;
    s.isUserScrolling = true;
  }
  if (s.isUserScrolling && s.scrubEnabled) scrub();
}

void TimelineCanvasWidget::onScrollEnd() {
  TessalyDAWStateBase& s = state_.base;
  if (s.dragMode != DragMode::off || !s.isUserScrolling) return;
  // Only the latest end takes effect: a start, a larger move or another end within the delay
  // changes the generation, and the older timer then does nothing.
  const int generation = ++scrollGeneration_;
  QTimer::singleShot(kScrollEndDelayMs, this, [this, generation] {
    if (scrollGeneration_ != generation) return;
    TessalyDAWStateBase& s = state_.base;
    s.isUserScrolling = false;
    if (s.isPlaying && s.scrubEnabled) scrub();
  });
}

void TimelineCanvasWidget::scrub() {
  TessalyDAWStateBase& s = state_.base;
  const double t =
      scrubTime(scrollX_.offset(), scrollX_.extent(), scrollX_.viewport(), s.zoomX, s.songDuration);
  // Transport, players and stored time all get the same t, so the first rebuild() after the scroll
  // ends, which reads the stored time, does not move the playhead elsewhere.
  transport_.setPlayhead(t);
  state_.audio().seekAllPlayers(t);
  s.playheadTime = t;
}

// --- gestures

bool TimelineCanvasWidget::dragHandlersPresent() const {
  return state_.base.dragMode != DragMode::off || state_.base.cutMode;
}

void TimelineCanvasWidget::tap(QPointF pos) {
  TessalyDAWStateBase& s = state_.base;
  qCDebug(lcGestures).noquote() << "Tap registered. Current DragMode:" << dragModeName(s.dragMode);
  if (s.cutMode) {
    // Guards both the division and the dereference of find() below. At 50 px per second, a tap at
    // x = 300 means 6 s.
    if (!s.cutRegions.contains(s.activeStem) || s.zoomX <= 0) return;
    const double t = pos.x() / s.zoomX;
    state_.update([&] { removeCutsAt(*s.cutRegions.find(s.activeStem), t); });
  } else if (s.dragMode == DragMode::off) {
    // The hit is an index into the raw notes, so the display list must match them before it is
    // tested.
    notes_.update(s.rawNotes());
    const auto hit = notes_.hitTest({s.zoomX, s.zoomY, maxMidi()}, pos.x(), pos.y());
    if (hit) emit noteTapped(static_cast<int>(*hit));
  } else {
    qCDebug(lcGestures) << "TAP GUARD BLOCKED ACTION";
  }
}

void TimelineCanvasWidget::dragStart(QPointF pos) {
  TessalyDAWStateBase& s = state_.base;
  // Set even when no note is hit; dragEnd() and dragCancel() clear it.
  s.isUserScrolling = true;
  if (s.cutMode) {
    selectionStartX_ = selectionEndX_ = pos.x();
    refreshLayers();
    return;
  }
  notes_.update(s.rawNotes());
  const auto hit = notes_.hitTest({s.zoomX, s.zoomY, maxMidi()}, pos.x(), pos.y());
  if (!hit) return;
  state_.registerUndoSnapshot();  // before anything changes
  const NoteRecord& note = s.rawNotes()[*hit];
  draggedIndex_ = static_cast<int>(*hit);
  // The starting position and shifts are kept so that dragNote() works from the origin each time,
  // and rounding does not add up over many small moves.
  dragOriginY_ = pos.y();
  dragOriginSemitoneShift_ = note.semitoneShift();
  dragOriginCentsShift_ = note.centsShift();
  _playPitchFeedback(shiftedPitch(note));
  rebuild();
}

void TimelineCanvasWidget::dragUpdate(QPointF pos) {
  if (state_.base.cutMode) {
    selectionEndX_ = pos.x();
    refreshLayers();
    return;
  }
  if (draggedIndex_) dragNote(pos.y());
}

void TimelineCanvasWidget::dragNote(double pointerY) {
  TessalyDAWStateBase& s = state_.base;
  NoteList* notes = s.mutableRawNotes();
  // The note list may have been replaced or shortened since the drag began, so the index is
  // checked on each move.
  if (!notes || *draggedIndex_ >= static_cast<int>(notes->size()) || s.zoomY <= 0) return;
  const auto index = static_cast<std::size_t>(*draggedIndex_);
  const double dy = pointerY - dragOriginY_;  // upwards raises the pitch
  const NoteRecord& stored = (*notes)[index];
  if (s.dragMode == DragMode::semitone) {
    // With rows of 8 px, a drag 16 px upwards gives dy = -16, so an original shift of 1 becomes 1
    // + 2 = 3.
    const int shift = dragOriginSemitoneShift_ - roundHalfAway(dy / s.zoomY);
    // Moves within the same step stop here, so the state changes and the tone sounds once per step
    // and not once per pointer event.
    if (shift == stored.semitoneShift()) return;
    // Copied out first, because stored refers into the list that is about to be edited.
    const double actual = stored.actualMidi();
    state_.update([&] { notes->mutableAt(index).setSemitoneShift(shift); });
    _playPitchFeedback(actual + shift + dragOriginCentsShift_ / 100.0);
  } else if (s.dragMode == DragMode::microTuning) {
    // One row height is 100 cents: at 8 px per row, 2 px upwards adds 25. The result stays within
    // one semitone either way.
    const int cents = std::clamp(dragOriginCentsShift_ - roundHalfAway(dy / s.zoomY * 100.0), -100, 100);
    if (cents == stored.centsShift()) return;
    const double actual = stored.actualMidi();
    state_.update([&] { notes->mutableAt(index).setCentsShift(cents); });
    _playPitchFeedback(actual + dragOriginSemitoneShift_ + cents / 100.0);
  }
}

void TimelineCanvasWidget::dragEnd() {
  TessalyDAWStateBase& s = state_.base;
  s.isUserScrolling = false;
  if (!s.cutMode) {
    draggedIndex_.reset();
    // A full rebuild, because draggedIndex_ is part of scrollLocked() and the scroll bars may have
    // to be enabled again.
    rebuild();
    return;
  }
  if (selectionStartX_ && selectionEndX_) {
    // A selection that yields no cut is simply cleared below.
    if (const auto cut = cutFromSelection(*selectionStartX_, *selectionEndX_, s.zoomX))
      state_.update([&] { s.cutRegions[s.activeStem].push_back(*cut); });
  }
  selectionStartX_.reset();
  selectionEndX_.reset();
  refreshLayers();
}

void TimelineCanvasWidget::dragCancel() {
  state_.base.isUserScrolling = false;
  if (state_.base.cutMode) {
    selectionStartX_.reset();
    selectionEndX_.reset();
  } else {
    draggedIndex_.reset();
  }
  rebuild();
}

void TimelineCanvasWidget::panStart() {
  onScrollStart(true);
}

void TimelineCanvasWidget::panBy(QPointF delta) {
  const double before = scrollX_.offset();
  scrollX_.jumpTo(before + delta.x());
  scrollY_.jumpTo(scrollY_.offset() + delta.y());
  // Reports how far the offset really moved, which need not equal the requested delta.
  onScrollUpdate(scrollX_.offset() - before, true);
}

void TimelineCanvasWidget::panEnd() {
  onScrollEnd();
}

void TimelineCanvasWidget::wheel(QPointF delta) {
  if (scrollLocked()) return;
  if (delta.y() != 0) scrollY_.jumpTo(scrollY_.offset() + delta.y());
  if (delta.x() == 0) return;
  // Each horizontal wheel event is a whole scroll of its own. The delayed end joins a quick series
  // together, since each new event voids the previous timer.
  onScrollStart(true);
  const double before = scrollX_.offset();
  scrollX_.jumpTo(before + delta.x());
  onScrollUpdate(scrollX_.offset() - before, true);
  onScrollEnd();
}

// One wheel notch zooms by this factor.
constexpr double kWheelZoomFactor = 1.2;

void TimelineCanvasWidget::wheelZoomTime(double steps, double viewX) {
  // Steps multiply: two from 50 give 50 * 1.44 = 72, and negative steps zoom out by the same
  // ratio. setZoomX() applies the limits.
  setZoomX(state_.base.zoomX * std::pow(kWheelZoomFactor, steps), viewX);
}

void TimelineCanvasWidget::wheelZoomPitch(double steps) {
  setZoomY(state_.base.zoomY * std::pow(kWheelZoomFactor, steps));
}

void TimelineCanvasWidget::_playPitchFeedback(double pitch) {
  // The pitch may be fractional: 60.25 is 25 cents above note 60.
  state_.audio().playPreviewTone(midiToFrequency(pitch));  // runs to its end on its own
}

}  // namespace tessaly
