/*
 * Turns one snapshot of the note lane into a list of shapes and has it drawn. paint() clips the
 * visible area to the canvas, empties the kept shape list, lets addShapes() append the layers from
 * back to front, and passes the result to drawLaneShapes(). Notes go through isShown(),
 * labelSpot() and addNote(), with label placements remembered in the caches between frames. Apart
 * from that, repaintArea() compares two snapshots and answers with the union of noteBounds() of
 * the notes that differ, so noteBounds() has to cover whatever addNote() and addContour() can
 * draw.
 */
#include "ui/timeline/AdvancedPianoRollPainter.h"
#include "ui/timeline/TraceRuns.h"

#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "core/pitch/PitchLabels.h"
#include "raster/InkImage.h"
#include "ui/timeline/NoteLabelCache.h"
#include "ui/timeline/PaintHelpers.h"

namespace tessaly {

namespace {
// Colours are 0xAARRGGBB with the alpha in the top byte, which bodyColor() relies on: 0x05FFFFFF
// is white at 5/255, about 2 %.
constexpr std::uint32_t kBlackRowShade = 0x05FFFFFF;
constexpr std::uint32_t kRowLine = 0x0DFFFFFF;
constexpr std::uint32_t kBarGlow = 0x1418FFFF;
constexpr std::uint32_t kBarLine = 0x4018FFFF;
constexpr std::uint32_t kXrayTrace = 0x5964FFDA;
constexpr std::uint32_t kCutFill = 0x26FF5252;
constexpr std::uint32_t kCutEdge = 0x80FF5252;
constexpr std::uint32_t kSelectionFill = 0x26FFFFFF;
constexpr std::uint32_t kDrumHit = 0xFFFF6E40;
constexpr std::uint32_t kGhostFill = 0x26FFFFFF;
constexpr std::uint32_t kGhostEdge = 0x66FFFFFF;
constexpr std::uint32_t kMutedGrey = 0x4D9E9E9E;
constexpr std::uint32_t kEditedEdge = 0xD9FFFFFF;
constexpr std::uint32_t kXrayLineContour = 0x4DFFFFFF;
// Shared by bodyColor() and placeLabel(), so that a note's body and its label turn faint at the
// same amplitude.
constexpr double kQuietAmplitude = 0.15;

// Clamps before scaling, so an opacity past 1 cannot spill into the colour bytes once shifted;
// 0.65 gives 165.75, rounded to 166.
int alphaOf(double opacity) {
  return static_cast<int>(std::lround(std::clamp(opacity, 0.0, 1.0) * 255.0));
}
}  // namespace

QString noteLabelText(const DisplayNote& note) {
  QString text = note.edited() ? QStringLiteral("* ") : QString();
  text += QString::fromStdString(noteName(note.displayMidi)) + QLatin1Char(' ');
  if (note.deviationCents >= 1)
    text += QLatin1Char('+') + QString::number(note.deviationCents) + QStringLiteral("¢");
  else if (note.deviationCents == 0)
    text += QStringLiteral("±0¢");
  else
    text += QString::number(note.deviationCents) + QStringLiteral("¢");
  return text;
}

// No value from repaintArea() means the whole lane, so it counts as a repaint; an empty rectangle
// is the one answer that means nothing changed.
bool AdvancedPianoRollPainter::shouldRepaint(const AdvancedPianoRollPainter& old) const {
  const std::optional<QRectF> area = repaintArea(old);
  return !area || !area->isEmpty();
}

// Goes from the coarse checks to the fine ones: a difference in view or layers gives up at once
// with no value, and notes are compared one by one after that.
std::optional<QRectF> AdvancedPianoRollPainter::repaintArea(const AdvancedPianoRollPainter& old) const {
  const PianoRollSnapshot& o = old.s_;
  const bool sameView = s_.zoomX == o.zoomX && s_.zoomY == o.zoomY && s_.minMidi == o.minMidi &&
                        s_.maxMidi == o.maxMidi && s_.xrayVisible == o.xrayVisible &&
                        s_.isDrumTrack == o.isDrumTrack && s_.isDualContourActive == o.isDualContourActive &&
                        s_.dragOriginSemitoneShift == o.dragOriginSemitoneShift;
  const bool sameLayers = s_.xrayPoints == o.xrayPoints &&
                          (!s_.xrayPoints || s_.xrayPoints->size() == o.xrayPoints->size()) &&
                          s_.stemCutRegions == o.stemCutRegions && s_.selectionStartX == o.selectionStartX &&
                          s_.selectionEndX == o.selectionEndX && s_.barLines == o.barLines;
  // The two negations turn the lists into booleans, so this part is true when exactly one of them
  // is null. Past this line both are null or both are set.
  if (!sameView || !sameLayers || !s_.displayNotes != !o.displayNotes) return std::nullopt;
  if (!s_.displayNotes) return QRectF();
  const DisplayNoteList& now = *s_.displayNotes;
  const DisplayNoteList& before = *o.displayNotes;
  // Notes are paired by position, so lists of different lengths cannot be matched up and
  // everything is repainted.
  if (now.size() != before.size()) return std::nullopt;
  QRectF area;
  // Joins the note's new and old areas, because the place it has left must be cleared as well. The
  // null rectangle that `area` starts as adds nothing to a union.
  const auto touch = [&](std::size_t i) { area |= noteBounds(i) | old.noteBounds(i); };
  // The same shared list on both sides skips the comparison, so an edit is noticed only when it
  // arrives as a new list, not as a change made in place.
  if (s_.displayNotes != o.displayNotes)
    for (std::size_t i = 0; i < now.size(); ++i)
      if (!(now[i] == before[i])) touch(i);
  // Starting, ending or moving a drag to another note changes the ghost and the body's alpha, so
  // both the old and the new dragged note are touched. An index outside the list is ignored.
  if (s_.draggedIndex != o.draggedIndex) {
    for (const std::optional<int>& dragged : {s_.draggedIndex, o.draggedIndex})
      if (dragged && *dragged >= 0 && static_cast<std::size_t>(*dragged) < now.size())
        touch(static_cast<std::size_t>(*dragged));
  }
  return area;
}

// Needs a non-null list and an index inside it. With maxMidi 84 and zoomY 8, an unshifted note at
// pitch 60 has its row from y 192 to 200, and 189 to 203 with the padding.
QRectF AdvancedPianoRollPainter::noteBounds(std::size_t index) const {
  const DisplayNote& note = (*s_.displayNotes)[index];
  const double x1 = note.startTime * s_.zoomX;
  // At amplitude 1 the radius in addNote() is 0.4 + 0.15 = 0.55 rows, hence a width of 1.1 rows
  // from the note's start.
  const double x2 = std::max(note.drawnEnd * s_.zoomX, x1 + 1.1 * s_.zoomY);  // a drum hit's circle
  double top = rowTop(note.shiftedPitch());
  double bottom = top + s_.zoomY;
  if (s_.draggedIndex && *s_.draggedIndex == static_cast<int>(index)) {
    const double ghost = rowTop(note.actualMidi + s_.dragOriginSemitoneShift + note.centsShift / 100.0);
    top = std::min(top, ghost);
    bottom = std::max(bottom, ghost + s_.zoomY);
  }
  // A contour can leave its note's row, so its extremes widen the area. Both go into the minimum
  // and the maximum, as a negative vibratoScale would swap which one is on top. The centre and
  // scale must match addContour().
  if (!note.contour.empty()) {
    const auto [low, high] = std::minmax_element(note.contour.begin(), note.contour.end());
    const double centreY =
        rowTop(std::round(note.actualMidi) + note.semitoneShift + note.centsShift / 100.0) + s_.zoomY / 2.0;
    const double perCent = note.vibratoScale * s_.zoomY / 100.0;
    top = std::min({top, centreY - *high * perCent, centreY - *low * perCent});
    bottom = std::max({bottom, centreY - *high * perCent, centreY - *low * perCent});
  }
  // Room for the line widths, the edited outline and antialiasing.
  constexpr double kPad = 3.0;
  return QRectF(QPointF(x1 - kPad, top - kPad), QPointF(x2 + kPad, bottom + kPad));
}

void AdvancedPianoRollPainter::paint(QPainter& p, const QSizeF& size, const QRectF& visibleArea,
                                     LaneCaches& caches) const {
  const QRectF visible = visibleArea.intersected(QRectF(QPointF(0, 0), size));
  if (visible.isEmpty()) return;
  LaneShapes& shapes = caches.shapes;
  // addShapes() only appends, and it stores positions within the lists it fills, so the last
  // frame's entries have to go first.
  shapes.clear();
  addShapes(shapes, visible, caches.labels);
  p.save();
  // Straight into the pixels where the target allows it; the thin lines
  // (contours and the trace) only in X-Ray mode.
  const std::optional<raster::Target> target =
      directTarget(p, s_.kernels ? *s_.kernels : raster::bestKernels());
  std::optional<raster::ThinLineRaster> lines;
  if (target && s_.xrayVisible) lines.emplace(*target, &caches.coverage);
  drawLaneShapes(p, shapes, target ? &*target : nullptr, lines ? &*lines : nullptr);
  p.restore();
}

// The order of the calls is the stacking order: the cuts and the selection lie over the rows and
// bars but under the notes.
void AdvancedPianoRollPainter::addShapes(LaneShapes& shapes, const QRectF& visible,
                                         NoteLabelCache& labels) const {
  addRows(shapes, visible);
  addBarLines(shapes, visible);
  addXrayTrace(shapes, visible);
  addCuts(shapes, visible);
  addSelection(shapes, visible);
  addNotes(shapes, visible, labels);
}

void AdvancedPianoRollPainter::addRows(LaneShapes& shapes, const QRectF& visible) const {
  if (s_.zoomY <= 0) return;
  // From the row the visible area's top edge crosses, shaded in full.
  const int firstRow =
      std::min(s_.maxMidi, static_cast<int>(std::ceil(s_.maxMidi - visible.top() / s_.zoomY)));
  // With maxMidi 84, zoomY 8 and an area from y 20 to 100, the rows run from ceil(81.5) = 82, at y
  // 16 to 24, down to floor(71.5) = 71, which starts at y 104. Both edges are covered, and the
  // clamps hold the loop within minMidi to maxMidi.
  const int lastRow =
      std::max(s_.minMidi, static_cast<int>(std::floor(s_.maxMidi - visible.bottom() / s_.zoomY)));
  // Counts down because a higher pitch has a smaller y. An area wholly above or below the rows
  // leaves firstRow under lastRow, and nothing is added.
  for (int i = firstRow; i >= lastRow; --i) {
    const double y = rowTop(i);
    if (isBlackKey(i) && !s_.isDrumTrack)
      shapes.shapes.push_back({.kind = LaneShape::Kind::rowShade,
                               .color = kBlackRowShade,
                               .rect = QRectF(visible.left(), y, visible.width(), s_.zoomY)});
    shapes.shapes.push_back({.kind = LaneShape::Kind::rowLine,
                             .color = kRowLine,
                             .rect = QRectF(QPointF(visible.left(), y), QPointF(visible.right(), y))});
  }
}

void AdvancedPianoRollPainter::addBarLines(LaneShapes& shapes, const QRectF& visible) const {
  for (double t : s_.barLines) {
    const double x = t * s_.zoomX;
    // The margin of 2 px is half the glow's width, so a bar just outside the area still shows the
    // part of its glow that reaches in.
    if (x < visible.left() - 2 || x > visible.right() + 2) continue;
    const QRectF line(QPointF(x, visible.top()), QPointF(x, visible.bottom()));
    shapes.shapes.push_back({.kind = LaneShape::Kind::barLine, .width = 4, .color = kBarGlow, .rect = line});
    shapes.shapes.push_back({.kind = LaneShape::Kind::barLine, .width = 1, .color = kBarLine, .rect = line});
  }
}

void AdvancedPianoRollPainter::addXrayTrace(LaneShapes& shapes, const QRectF& visible) const {
  if (!s_.xrayVisible || !s_.xrayPoints || s_.xrayPoints->empty() || s_.isDrumTrack || s_.isDualContourActive)
    return;
  shapes.trace = traceRuns(*s_.xrayPoints, s_.zoomX, s_.zoomY, s_.maxMidi, visible.left() - kTraceCullPx,
                           visible.right() + kTraceCullPx);
  // Carries no rectangle or points: the runs are in shapes.trace, and this entry gives their
  // colour and their place in the drawing order.
  shapes.shapes.push_back({.kind = LaneShape::Kind::trace, .color = kXrayTrace});
}

void AdvancedPianoRollPainter::addCuts(LaneShapes& shapes, const QRectF& visible) const {
  for (const TimeRange& cut : s_.stemCutRegions) {
    const double x1 = cut.start * s_.zoomX;
    const double x2 = cut.end * s_.zoomX;
    // One pixel of slack keeps a cut whose edge line sits right at the border of the area.
    if (x2 < visible.left() - 1 || x1 > visible.right() + 1) continue;
    shapes.shapes.push_back({.kind = LaneShape::Kind::cut,
                             .color = kCutFill,
                             .edge = kCutEdge,
                             .rect = QRectF(QPointF(x1, visible.top()), QPointF(x2, visible.bottom()))});
  }
}

void AdvancedPianoRollPainter::addSelection(LaneShapes& shapes, const QRectF& visible) const {
  if (!s_.selectionStartX || !s_.selectionEndX) return;
  // The ends come in either order, as a selection can run leftwards, and are already in pixels, so
  // zoomX is not applied.
  const double left = std::min(*s_.selectionStartX, *s_.selectionEndX);
  const double right = std::max(*s_.selectionStartX, *s_.selectionEndX);
  // Reaches 2 px past the area above and below, which keeps the horizontal edges out of sight and
  // leaves the two vertical ones.
  shapes.shapes.push_back({.kind = LaneShape::Kind::selection,
                           .color = kSelectionFill,
                           .edge = 0xFFFFFFFF,
                           .rect = QRectF(left, visible.top() - 2, right - left, visible.height() + 4)});
}

void AdvancedPianoRollPainter::addNotes(LaneShapes& shapes, const QRectF& visible,
                                        NoteLabelCache& labels) const {
  if (!s_.displayNotes) return;
  const std::vector<DisplayNote>& notes = *s_.displayNotes;
  // Besides the note, these arguments are what placeLabel() works from. If it comes to depend on
  // anything else, that has to be passed here too, or remembered spots would go stale.
  std::vector<LabelSpot>& spots = labels.spotsFor(s_.displayNotes, s_.zoomX, s_.zoomY, s_.isDrumTrack);
  for (const std::size_t index : shownNotes(visible))
    addNote(shapes, notes[index], static_cast<int>(index), labelSpot(spots, index, labels));
}

// Places a label the first time its note is shown and reuses it afterwards. The reference points
// into `spots`, and addNote() keeps its address, so that vector must not be resized before the
// shapes are drawn.
const AdvancedPianoRollPainter::LabelSpot& AdvancedPianoRollPainter::labelSpot(std::vector<LabelSpot>& spots,
                                                                               std::size_t index,
                                                                               NoteLabelCache& labels) const {
  LabelSpot& spot = spots[index];
  if (!spot.known) spot = placeLabel((*s_.displayNotes)[index], labels);
  return spot;
}

// The notes that reach the visible area, in drawing order: the time index's
// candidates (or every note without one), each checked in full.
std::vector<std::size_t> AdvancedPianoRollPainter::shownNotes(const QRectF& visible) const {
  const std::size_t count = s_.displayNotes->size();
  std::vector<std::size_t> shown;
  const auto consider = [&](std::size_t i) {
    if (isShown(i, visible)) shown.push_back(i);
  };
  // The index is used only if it counts as many notes as the list, and a positive zoomX is needed
  // to turn pixels back into seconds.
  if (s_.noteIndex && s_.noteIndex->size() == count && s_.zoomX > 0) {
    // Applied on the left only, since a circle extends rightwards from its start. With zoomX 50,
    // zoomY 8 and a left edge at 400, the search begins at (400 - 16) / 50 = 7.68 s.
    const double reach = s_.zoomY * 2;  // a drum hit's circle is at most 1.1 rows across
    for (const std::size_t i :
         s_.noteIndex->visible((visible.left() - reach) / s_.zoomX, visible.right() / s_.zoomX))
      consider(i);
  } else {
    for (std::size_t i = 0; i < count; ++i) consider(i);
  }
  return shown;
}

bool AdvancedPianoRollPainter::isShown(std::size_t i, const QRectF& visible) const {
  const DisplayNote& note = (*s_.displayNotes)[i];
  const double margin = 2 * s_.zoomY;
  const double reach = s_.zoomY * 2;  // a drum hit's circle is at most 1.1 rows across
  if (note.hidden()) return false;
  const double x1 = note.startTime * s_.zoomX;
  const double x2 = note.drawnEnd * s_.zoomX;
  // Both the note's end and its possible circle must lie left of the area. With zoomY 8 and the
  // edge at 110, a note from 100 to 105 stays, as 100 + 16 passes the edge.
  if (x2 < visible.left() && x1 + reach < visible.left()) return false;
  if (x1 > visible.right()) return false;
  const bool contourShown = s_.xrayVisible && !note.contour.empty() && !s_.isDrumTrack;
  const double top = rowTop(note.shiftedPitch());
  const bool dragged = s_.draggedIndex && *s_.draggedIndex == static_cast<int>(i);
  // The row test is skipped for a visible contour, which may swing far from its row, and for a
  // dragged note, whose ghost sits on another row.
  return contourShown || dragged ||
         (top + s_.zoomY >= visible.top() - margin && top <= visible.bottom() + margin);
}

void AdvancedPianoRollPainter::addNote(LaneShapes& shapes, const DisplayNote& note, int index,
                                       const LabelSpot& label) const {
  const double x1 = note.startTime * s_.zoomX;
  const double x2 = note.drawnEnd * s_.zoomX;
  const double a = note.amplitude;
  const double top = rowTop(note.shiftedPitch());

  if (note.type == NoteType::drumHit || s_.isDrumTrack) {
    // The radius grows from 0.15 rows at amplitude 0 to 0.55 at 1. At amplitude 0.5 and zoomY 8 it
    // is 2.8 px, with an alpha of 166. The circle's left edge, not its centre, marks the start
    // time.
    const double r = (a * 0.4 + 0.15) * s_.zoomY;
    const std::uint32_t color = (kDrumHit & 0x00FFFFFFu) | static_cast<std::uint32_t>(alphaOf(a * 0.7 + 0.3))
                                                               << 24;
    shapes.shapes.push_back({.kind = LaneShape::Kind::drumHit,
                             .color = color,
                             .rect = QRectF(x1, top + s_.zoomY / 2.0 - r, 2 * r, 2 * r)});
    return;
  }

  // An xrayLine note has no body or label; its contour below is all that is drawn.
  if (note.type != NoteType::xrayLine) {
    const bool dragged = s_.draggedIndex && *s_.draggedIndex == index;
    const double pad = 0.15 * s_.zoomY;
    const auto body = [&](double rowY) {
      return QRectF(QPointF(x1, rowY + pad), QPointF(x2, rowY + s_.zoomY - pad));
    };
    // Added before the body, so that the body covers the ghost where they overlap. The pitch must
    // stay the same as the ghost's in noteBounds().
    if (dragged) {
      const double originPitch = note.actualMidi + s_.dragOriginSemitoneShift + note.centsShift / 100.0;
      shapes.shapes.push_back({.kind = LaneShape::Kind::ghostBody,
                               .color = kGhostFill,
                               .edge = kGhostEdge,
                               .rect = body(rowTop(originPitch))});
    }
    shapes.shapes.push_back({.kind = LaneShape::Kind::body,
                             .outlined = note.edited(),
                             .color = bodyColor(note, dragged),
                             .edge = kEditedEdge,
                             .rect = body(top)});
    // The position in shapes.labels is read before the push that fills it, so these two steps must
    // keep their order.
    if (label.label) {
      shapes.shapes.push_back({.kind = LaneShape::Kind::label,
                               .first = static_cast<std::uint32_t>(shapes.labels.size()),
                               .rect = QRectF(QPointF(x1, top) + label.offset, QSizeF())});
      shapes.labels.push_back(&label);
    }
  }
  if (s_.xrayVisible && !note.contour.empty()) addContour(shapes, note, x1, x2);
}

// The body's colour: its deviation's (grey when muted), its alpha by how it is shown.
std::uint32_t AdvancedPianoRollPainter::bodyColor(const DisplayNote& note, bool dragged) const {
  // The alpha rules override one another: quiet beats dragged, and dragged beats X-Ray mode. A
  // muted note keeps its own alpha of 77 only when none applies; in X-Ray mode it gets 102.
  const std::uint32_t color = note.isMuted ? kMutedGrey : deviationColor(note.deviationCents);
  int alpha = static_cast<int>(color >> 24);
  if (dragged) alpha = 179;
  if (note.amplitude < kQuietAmplitude)
    alpha = 89;
  else if (s_.xrayVisible && !dragged)
    alpha = 102;
  return (color & 0x00FFFFFFu) | static_cast<std::uint32_t>(alpha) << 24;
}

AdvancedPianoRollPainter::LabelSpot AdvancedPianoRollPainter::placeLabel(const DisplayNote& note,
                                                                         NoteLabelCache& cache) const {
  LabelSpot spot;
  // Set before the early returns, so that a note without a label is remembered too and not
  // measured again each frame.
  spot.known = true;
  if (note.type == NoteType::drumHit || note.type == NoteType::xrayLine || s_.isDrumTrack) return spot;
  // Leaves 3 px free at either end of the body, matching the offset of 3 below.
  const double room = (note.drawnEnd - note.startTime) * s_.zoomX - 6;
  if (room <= 10 || s_.zoomY <= 10) return spot;
  double size = std::clamp(0.6 * s_.zoomY, 6.0, 14.0);
  const double width = cache.boldWidth(note, size);
  // Shrinks the text in proportion to its measured width: at zoomY 20 the size starts at 12, and a
  // width of 60 in a room of 40 brings it to 8. Below 4.5 the label is dropped.
  if (width > room) size *= room / width;
  if (size < 4.5) return spot;
  spot.label = cache.label(note, size, note.amplitude < kQuietAmplitude);
  // Relative to the note's start and row top. Subtracting textTopLeft puts the text itself, not
  // the corner of its image, 3 px in and centred in the row.
  spot.offset = QPointF(3, s_.zoomY / 2.0 - cache.lineHeight(size) / 2.0) - spot.label->textTopLeft;
  spot.ink = spot.label->ink.view();
  return spot;
}

void AdvancedPianoRollPainter::addContour(LaneShapes& shapes, const DisplayNote& note, double x1,
                                          double x2) const {
  const std::size_t n = note.contour.size();
  // Spreads the points evenly from x1 to x2: five points over 40 px are 10 px apart. A single
  // point lands on x1, the maximum avoiding a division by zero. Callers pass non-empty contours
  // only.
  const double step = (x2 - x1) / static_cast<double>(std::max<std::size_t>(n - 1, 1));
  // y = rowTop(base + (cents × vibrato + centsShift) / 100) + half a row, a
  // straight function of each point's cents.
  const double base = std::round(note.actualMidi) + note.semitoneShift + note.centsShift / 100.0;
  const double centreY = rowTop(base) + s_.zoomY / 2.0;
  const double perCent = note.vibratoScale * s_.zoomY / 100.0;
  // Contours share one point array, so the start is noted before appending, and the shape refers
  // to its slice by first and count.
  const auto first = static_cast<std::uint32_t>(shapes.points.size());
  const double* cents = note.contour.data();
  for (std::size_t j = 0; j < n; ++j)
    shapes.points.emplace_back(x1 + static_cast<double>(j) * step, centreY - cents[j] * perCent);
  shapes.shapes.push_back({.kind = LaneShape::Kind::contour,
                           .color = note.type == NoteType::xrayLine ? kXrayLineContour : 0xFFFFFFFFu,
                           .first = first,
                           .count = static_cast<std::uint32_t>(n)});
}

}  // namespace tessaly
