#pragma once
// The note lane of the timeline: row shading, bar lines, the continuous
// X-Ray trace, cut regions, the live cut selection and the notes (body in
// its deviation colour, label, contour; drum hits as circles).
//
// It decides what to draw: a snapshot of its inputs becomes a list of shapes
// culled to the visible area (LaneShapes.h), which drawLaneShapes() draws with
// a QPainter or straight into the image's pixels. Canvas coordinates: x = t ×
// zoomX (pixels per second), a pitch p has its row top at (maxMidi − p) ×
// zoomY (pixels per semitone). UI thread only (labels come from the caches).

#include <QPainter>
#include <QRectF>
#include <QSizeF>
#include <memory>
#include <optional>
#include <vector>

#include "core/records/ContourPoint.h"
#include "core/timeline/DisplayNotes.h"
#include "core/workspace/TessalyDAWStateBase.h"
#include "raster/ThinLineRaster.h"
#include "ui/timeline/DirectRaster.h"
#include "ui/timeline/LaneShapes.h"
#include "ui/timeline/NoteLabelCache.h"

namespace tessaly {

struct PianoRollSnapshot {
  SharedDisplayNotes displayNotes;
  // The time index of displayNotes (null: every note is looked at).
  SharedNoteIndex noteIndex;
  // Borrowed for the paint call: the active stem's X-Ray trace (ordered by time).
  const ContourTrace* xrayPoints = nullptr;
  double zoomX = 50.0;
  double zoomY = 8.0;
  int minMidi = 36;
  int maxMidi = 84;
  bool xrayVisible = false;
  bool isDrumTrack = false;
  std::optional<int> draggedIndex;
  int dragOriginSemitoneShift = 0;
  bool isDualContourActive = false;
  std::vector<TimeRange> stemCutRegions;
  std::optional<double> selectionStartX;  // px
  std::optional<double> selectionEndX;    // px
  std::vector<double> barLines;           // seconds
  // The kernels that draw straight into the pixels (null: the widest set the
  // processor has); tests name each set in turn.
  const raster::Kernels* kernels = nullptr;
};

// What painting the note lane keeps from one frame to the next: rendered
// labels and where each note's goes, the thin lines' coverage bytes, the
// list of shapes (refilled each paint, its memory kept). Owned by whoever paints the lane (the timeline's
// surface keeps one) and handed to each paint, so that the painter itself holds no state between frames. UI
// thread only.
struct LaneCaches {
  NoteLabelCache labels;
  raster::KeptCoverage coverage;
  LaneShapes shapes;
};

class AdvancedPianoRollPainter {
 public:
  explicit AdvancedPianoRollPainter(PianoRollSnapshot snapshot) : s_(std::move(snapshot)) {}

  // Draws onto a canvas of `size`; only what meets `visible` (canvas
  // coordinates) is drawn, with what `caches` kept from earlier frames.
  void paint(QPainter& painter, const QSizeF& size, const QRectF& visible, LaneCaches& caches) const;
  // A picture on its own (nothing kept from it).
  void paint(QPainter& painter, const QSizeF& size) const {
    LaneCaches fresh;
    paint(painter, size, QRectF(QPointF(0, 0), size), fresh);
  }

  bool shouldRepaint(const AdvancedPianoRollPainter& old) const;
  // What differs from `old`, in canvas pixels: nothing (an empty rectangle),
  // the area of the notes that changed (an edit, the dragged note), or
  // everything (no value: a zoom, another note list, the trace, the bars…).
  std::optional<QRectF> repaintArea(const AdvancedPianoRollPainter& old) const;
  // The canvas area note `index` may draw on: body, label, contour, the
  // ghost of a dragged note.
  QRectF noteBounds(std::size_t index) const;
  const PianoRollSnapshot& snapshot() const { return s_; }

 private:
  double rowTop(double pitch) const { return (s_.maxMidi - pitch) * s_.zoomY; }
  // The shapes of the lane's layers that meet `visible`, in drawing order.
  void addShapes(LaneShapes& shapes, const QRectF& visible, NoteLabelCache& labels) const;
  void addRows(LaneShapes& shapes, const QRectF& visible) const;
  void addBarLines(LaneShapes& shapes, const QRectF& visible) const;
  void addXrayTrace(LaneShapes& shapes, const QRectF& visible) const;
  void addCuts(LaneShapes& shapes, const QRectF& visible) const;
  void addSelection(LaneShapes& shapes, const QRectF& visible) const;
  void addNotes(LaneShapes& shapes, const QRectF& visible, NoteLabelCache& labels) const;
  std::vector<std::size_t> shownNotes(const QRectF& visible) const;
  bool isShown(std::size_t index, const QRectF& visible) const;
  using LabelSpot = NoteLabelCache::Spot;
  const LabelSpot& labelSpot(std::vector<LabelSpot>& spots, std::size_t index, NoteLabelCache& labels) const;
  LabelSpot placeLabel(const DisplayNote& note, NoteLabelCache& labels) const;
  void addNote(LaneShapes& shapes, const DisplayNote& note, int index, const LabelSpot& label) const;
  std::uint32_t bodyColor(const DisplayNote& note, bool dragged) const;
  void addContour(LaneShapes& shapes, const DisplayNote& note, double x1, double x2) const;

  PianoRollSnapshot s_;
};

// The label of a note: "* " when edited, its row's name, then "+N¢", "±0¢"
// or "−N¢" (the number's own minus sign) for its residual deviation.
QString noteLabelText(const DisplayNote& note);

}  // namespace tessaly
