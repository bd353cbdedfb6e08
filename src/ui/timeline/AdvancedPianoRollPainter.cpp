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
constexpr double kQuietAmplitude = 0.15;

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

bool AdvancedPianoRollPainter::shouldRepaint(const AdvancedPianoRollPainter& old) const {
  const std::optional<QRectF> area = repaintArea(old);
  return !area || !area->isEmpty();
}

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
  if (!sameView || !sameLayers || !s_.displayNotes != !o.displayNotes) return std::nullopt;
  if (!s_.displayNotes) return QRectF();
  const DisplayNoteList& now = *s_.displayNotes;
  const DisplayNoteList& before = *o.displayNotes;
  if (now.size() != before.size()) return std::nullopt;
  QRectF area;
  const auto touch = [&](std::size_t i) { area |= noteBounds(i) | old.noteBounds(i); };
  if (s_.displayNotes != o.displayNotes)
    for (std::size_t i = 0; i < now.size(); ++i)
      if (!(now[i] == before[i])) touch(i);
  if (s_.draggedIndex != o.draggedIndex) {
    for (const std::optional<int>& dragged : {s_.draggedIndex, o.draggedIndex})
      if (dragged && *dragged >= 0 && static_cast<std::size_t>(*dragged) < now.size())
        touch(static_cast<std::size_t>(*dragged));
  }
  return area;
}

QRectF AdvancedPianoRollPainter::noteBounds(std::size_t index) const {
  const DisplayNote& note = (*s_.displayNotes)[index];
  const double x1 = note.startTime * s_.zoomX;
  const double x2 = std::max(note.drawnEnd * s_.zoomX, x1 + 1.1 * s_.zoomY);  // a drum hit's circle
  double top = rowTop(note.shiftedPitch());
  double bottom = top + s_.zoomY;
  if (s_.draggedIndex && *s_.draggedIndex == static_cast<int>(index)) {
    const double ghost = rowTop(note.actualMidi + s_.dragOriginSemitoneShift + note.centsShift / 100.0);
    top = std::min(top, ghost);
    bottom = std::max(bottom, ghost + s_.zoomY);
  }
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
  p.save();
  // Note bodies, contours and the trace (the last two in X-Ray mode only) go
  // straight into the pixels where the target allows it.
  const std::optional<raster::Target> target =
      directTarget(p, s_.kernels ? *s_.kernels : raster::bestKernels());
  std::optional<raster::ThinLineRaster> raster;
  if (target && s_.xrayVisible) raster.emplace(*target, &caches.coverage);
  const Direct direct{target ? &*target : nullptr, raster ? &*raster : nullptr, &caches};
  paintRows(p, visible, direct.target);
  paintBarLines(p, visible, direct.target);
  paintXrayTrace(p, visible, direct.lines);
  paintCuts(p, visible);
  paintSelection(p, visible);
  paintNotes(p, visible, direct);
  p.restore();
}

void AdvancedPianoRollPainter::paintRows(QPainter& p, const QRectF& visible,
                                         const raster::Target* target) const {
  if (s_.zoomY <= 0) return;
  p.setRenderHint(QPainter::Antialiasing, false);
  // From the row the visible area's top edge crosses, shaded in full.
  const int firstRow =
      std::min(s_.maxMidi, static_cast<int>(std::ceil(s_.maxMidi - visible.top() / s_.zoomY)));
  const int lastRow =
      std::max(s_.minMidi, static_cast<int>(std::floor(s_.maxMidi - visible.bottom() / s_.zoomY)));
  for (int i = firstRow; i >= lastRow; --i) {
    const double y = rowTop(i);
    if (isBlackKey(i) && !s_.isDrumTrack)
      fillRectAliased(p, target, QRectF(visible.left(), y, visible.width(), s_.zoomY), argb(kBlackRowShade));
    drawHorizontalHairline(p, target, y, visible.left(), visible.right(), argb(kRowLine));
  }
}

void AdvancedPianoRollPainter::paintBarLines(QPainter& p, const QRectF& visible,
                                             const raster::Target* target) const {
  if (s_.barLines.empty()) return;
  for (double t : s_.barLines) {
    const double x = t * s_.zoomX;
    if (x < visible.left() - 2 || x > visible.right() + 2) continue;
    fillVerticalLine(p, target, x, visible.top(), visible.bottom(), 4, argb(kBarGlow));
    fillVerticalLine(p, target, x, visible.top(), visible.bottom(), 1, argb(kBarLine));
  }
}

void AdvancedPianoRollPainter::paintXrayTrace(QPainter& p, const QRectF& visible,
                                              raster::ThinLineRaster* raster) const {
  if (!s_.xrayVisible || !s_.xrayPoints || s_.xrayPoints->empty() || s_.isDrumTrack || s_.isDualContourActive)
    return;
  const TraceRuns runs = traceRuns(*s_.xrayPoints, s_.zoomX, s_.zoomY, s_.maxMidi,
                                   visible.left() - kTraceCullPx, visible.right() + kTraceCullPx);
  strokeTraceRuns(p, runs, argb(kXrayTrace), raster);
}

void AdvancedPianoRollPainter::paintCuts(QPainter& p, const QRectF& visible) const {
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(solidPen(argb(kCutEdge), 1));
  for (const TimeRange& cut : s_.stemCutRegions) {
    const double x1 = cut.start * s_.zoomX;
    const double x2 = cut.end * s_.zoomX;
    if (x2 < visible.left() - 1 || x1 > visible.right() + 1) continue;
    p.fillRect(QRectF(x1, visible.top(), x2 - x1, visible.height()), argb(kCutFill));
    p.drawLine(QPointF(x1, visible.top()), QPointF(x1, visible.bottom()));
    p.drawLine(QPointF(x2, visible.top()), QPointF(x2, visible.bottom()));
  }
}

void AdvancedPianoRollPainter::paintSelection(QPainter& p, const QRectF& visible) const {
  if (!s_.selectionStartX || !s_.selectionEndX) return;
  const double left = std::min(*s_.selectionStartX, *s_.selectionEndX);
  const double right = std::max(*s_.selectionStartX, *s_.selectionEndX);
  const QRectF box(left, visible.top() - 2, right - left, visible.height() + 4);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.fillRect(box, argb(kSelectionFill));
  p.setBrush(Qt::NoBrush);
  p.setPen(solidPen(Qt::white, 1.5));
  p.drawRect(box);
}

// The notes are drawn in order; each one is looked up, and the memory it
// will touch (its rows of the image, its label's pixels) asked for, while
// the one before it is drawn: 5,000 notes spread over a frame of several
// megabytes otherwise wait on memory one after another.
void AdvancedPianoRollPainter::paintNotes(QPainter& p, const QRectF& visible, const Direct& direct) const {
  if (!s_.displayNotes) return;
  const std::vector<DisplayNote>& notes = *s_.displayNotes;
  NoteLabelCache& labels = direct.caches->labels;
  std::vector<LabelSpot>& spots = labels.spotsFor(s_.displayNotes, s_.zoomX, s_.zoomY, s_.isDrumTrack);
  constexpr std::size_t kSpotsAhead = 4;  // the spots are read in order, a cache line and a half each
  const std::vector<std::size_t> shown = shownNotes(visible);
  for (std::size_t k = 0; k < shown.size(); ++k) {
    const std::size_t index = shown[k];
    if (k + 1 < shown.size()) {
      const std::size_t next = shown[k + 1];
      if (next + kSpotsAhead < spots.size()) __builtin_prefetch(&spots[next + kSpotsAhead]);
      if (direct.target) prefetchNote(notes[next], labelSpot(spots, next, labels), *direct.target);
    }
    paintNote(p, notes[index], static_cast<int>(index), labelSpot(spots, index, labels), direct);
  }
}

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
  if (s_.noteIndex && s_.noteIndex->size() == count && s_.zoomX > 0) {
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
  if (x2 < visible.left() && x1 + reach < visible.left()) return false;
  if (x1 > visible.right()) return false;
  const bool contourShown = s_.xrayVisible && !note.contour.empty() && !s_.isDrumTrack;
  const double top = rowTop(note.shiftedPitch());
  const bool dragged = s_.draggedIndex && *s_.draggedIndex == static_cast<int>(i);
  return contourShown || dragged ||
         (top + s_.zoomY >= visible.top() - margin && top <= visible.bottom() + margin);
}

void AdvancedPianoRollPainter::prefetchNote(const DisplayNote& note, const LabelSpot& label,
                                            const raster::Target& target) const {
  const raster::Point offset = target.offset();
  const raster::Rect clip = target.clip();
  const double top = rowTop(note.shiftedPitch()) + offset.y();
  const int left =
      std::clamp(static_cast<int>(note.startTime * s_.zoomX + offset.x()), clip.left(), clip.right());
  const int right =
      std::clamp(static_cast<int>(note.drawnEnd * s_.zoomX + offset.x()), clip.left(), clip.right());
  const int firstRow = std::max(clip.top(), static_cast<int>(top));
  const int lastRow = std::min(clip.bottom(), static_cast<int>(top + s_.zoomY));
  constexpr int kPixelsPerLine = 16;  // 64-byte cache lines
  for (int y = firstRow; y <= lastRow; ++y) {
    const std::uint32_t* row = target.row(y);
    for (int x = left; x < right; x += kPixelsPerLine) __builtin_prefetch(row + x);
    __builtin_prefetch(row + right);
  }
  if (label.label) raster::InkImage::prefetch(label.ink);
  const auto* contour = reinterpret_cast<const char*>(note.contour.data());
  for (std::size_t at = 0; at < note.contour.size() * sizeof(double); at += 64)
    __builtin_prefetch(contour + at);
}

void AdvancedPianoRollPainter::paintNote(QPainter& p, const DisplayNote& note, int index,
                                         const LabelSpot& label, const Direct& direct) const {
  const double x1 = note.startTime * s_.zoomX;
  const double x2 = note.drawnEnd * s_.zoomX;
  const double a = note.amplitude;
  const bool quiet = a < kQuietAmplitude;
  const double top = rowTop(note.shiftedPitch());

  if (note.type == NoteType::drumHit || s_.isDrumTrack) {
    p.setRenderHint(QPainter::Antialiasing, true);
    const double r = (a * 0.4 + 0.15) * s_.zoomY;
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(kDrumHit, alphaOf(a * 0.7 + 0.3)));
    p.drawEllipse(QPointF(x1 + r, top + s_.zoomY / 2.0), r, r);
    return;
  }

  const bool dragged = s_.draggedIndex && *s_.draggedIndex == index;
  if (note.type != NoteType::xrayLine) {
    const double pad = 0.15 * s_.zoomY;
    const auto body = [&](double rowY) {
      return QRectF(QPointF(x1, rowY + pad), QPointF(x2, rowY + s_.zoomY - pad));
    };
    if (dragged) {
      p.setRenderHint(QPainter::Antialiasing, true);
      const double originPitch = note.actualMidi + s_.dragOriginSemitoneShift + note.centsShift / 100.0;
      p.setPen(solidPen(argb(kGhostEdge), 1));
      p.setBrush(argb(kGhostFill));
      p.drawRoundedRect(body(rowTop(originPitch)), 4, 4);
    }
    QColor color = note.isMuted ? argb(kMutedGrey) : argb(deviationColor(note.deviationCents));
    if (dragged) color.setAlpha(179);
    if (quiet)
      color.setAlpha(89);
    else if (s_.xrayVisible && !dragged)
      color.setAlpha(102);
    // An outlined body is left to the painter: edited notes are few.
    const bool drawn = direct.target && !note.edited() &&
                       direct.target->fillRoundedRect(rasterRect(body(top)), 4, premultipliedOf(color));
    if (!drawn) {
      p.setRenderHint(QPainter::Antialiasing, true);
      p.setPen(note.edited() ? solidPen(argb(kEditedEdge), 1.5) : QPen(Qt::NoPen));
      p.setBrush(color);
      p.drawRoundedRect(body(top), 4, 4);
    }
    paintLabel(p, note, label, direct.target);
  }
  if (s_.xrayVisible && !note.contour.empty()) paintContour(p, note, x1, x2, direct);
}

AdvancedPianoRollPainter::LabelSpot AdvancedPianoRollPainter::placeLabel(const DisplayNote& note,
                                                                         NoteLabelCache& cache) const {
  LabelSpot spot;
  spot.known = true;
  if (note.type == NoteType::drumHit || note.type == NoteType::xrayLine || s_.isDrumTrack) return spot;
  const double room = (note.drawnEnd - note.startTime) * s_.zoomX - 6;
  if (room <= 10 || s_.zoomY <= 10) return spot;
  double size = std::clamp(0.6 * s_.zoomY, 6.0, 14.0);
  const double width = cache.boldWidth(note, size);
  if (width > room) size *= room / width;
  if (size < 4.5) return spot;
  spot.label = cache.label(note, size, note.amplitude < kQuietAmplitude);
  spot.offset = QPointF(3, s_.zoomY / 2.0 - cache.lineHeight(size) / 2.0) - spot.label->textTopLeft;
  spot.ink = spot.label->ink.view();
  return spot;
}

void AdvancedPianoRollPainter::paintLabel(QPainter& p, const DisplayNote& note, const LabelSpot& spot,
                                          const raster::Target* target) const {
  if (!spot.label) return;
  const QPointF topLeft = QPointF(note.startTime * s_.zoomX, rowTop(note.shiftedPitch())) + spot.offset;
  if (!target || !raster::InkImage::blend(spot.ink, *target, rasterPoint(topLeft)))
    p.drawImage(topLeft, spot.label->image);
}

void AdvancedPianoRollPainter::paintContour(QPainter& p, const DisplayNote& note, double x1, double x2,
                                            const Direct& direct) const {
  const std::size_t n = note.contour.size();
  const double step = (x2 - x1) / static_cast<double>(std::max<std::size_t>(n - 1, 1));
  // y = rowTop(base + (cents × vibrato + centsShift) / 100) + half a row, a
  // straight function of each point's cents.
  const double base = std::round(note.actualMidi) + note.semitoneShift + note.centsShift / 100.0;
  const double centreY = rowTop(base) + s_.zoomY / 2.0;
  const double perCent = note.vibratoScale * s_.zoomY / 100.0;
  std::vector<raster::Point>& line = direct.caches->contourPoints;
  line.resize(n);
  const double* cents = note.contour.data();
  for (std::size_t j = 0; j < n; ++j)
    line[j] = raster::Point(x1 + static_cast<double>(j) * step, centreY - cents[j] * perCent);
  const QColor color = note.type == NoteType::xrayLine ? argb(kXrayLineContour) : QColor(Qt::white);
  if (direct.lines) {
    direct.lines->strokePolyline(line.data(), static_cast<int>(line.size()), 2.0, premultipliedOf(color));
    return;
  }
  QPolygonF polyline;
  polyline.reserve(static_cast<qsizetype>(n));
  for (const raster::Point& point : line) polyline.append(qtPoint(point));
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setBrush(Qt::NoBrush);
  p.setPen(solidPen(color, 2, Qt::RoundCap));
  p.drawPolyline(polyline);
}

}  // namespace tessaly
