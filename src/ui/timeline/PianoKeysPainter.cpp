/*
 * Paints the strip afresh from one snapshot and keeps nothing between calls. The colours of
 * sounding or dragged notes are first gathered by pitch; the rows are then walked from the highest
 * pitch down, and each visible one gets its fill, separator line and name in that order. Drum
 * tracks skip the gathering and take their fill from the row's parity.
 */
#include "ui/timeline/PianoKeysPainter.h"

#include <QFontMetricsF>
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/pitch/PitchLabels.h"
#include "ui/timeline/PaintHelpers.h"

namespace tessaly {

namespace {
constexpr std::uint32_t kDrumOddRow = 0xFF212121;
constexpr std::uint32_t kDrumEvenRow = 0xFF303030;
constexpr std::uint32_t kBlackKey = 0xDD000000;
constexpr std::uint32_t kWhiteKeyLine = 0xFFBDBDBD;
constexpr std::uint32_t kDrumName = 0xFFFFD740;

// Red beats amber beats light blue.
int colorRank(std::uint32_t color) {
  if (color == kOffPitchColor) return 2;
  if (color == kSlightlyOffColor) return 1;
  return 0;
}

// Pitches without a sounding or dragged note have no entry, which is how paint tells an unlit key.
// Hidden notes light nothing, even while dragged.
std::unordered_map<int, std::uint32_t> litKeys(const PianoKeysSnapshot& s) {
  std::unordered_map<int, std::uint32_t> lit;
  if (s.isDrumTrack || !s.displayNotes) return lit;
  const auto light = [&](std::size_t i) {
    const DisplayNote& note = (*s.displayNotes)[i];
    if (note.hidden()) return;
    // Both ends count: a note from 1.0 to 2.0 s is still lit with the playhead at exactly 2.0.
    const bool sounding = note.startTime <= s.playheadTime && s.playheadTime <= note.drawnEnd;
    const bool dragged = s.draggedIndex && *s.draggedIndex == static_cast<int>(i);
    if (!sounding && !dragged) return;
    const std::uint32_t color = deviationColor(note.deviationCents);
    auto [it, inserted] = lit.try_emplace(note.displayMidi, color);
    // Where notes share a pitch the higher rank wins: amber followed by red ends red, red followed
    // by amber stays red. A note visited twice changes nothing.
    if (!inserted && colorRank(color) > colorRank(it->second)) it->second = color;
  };
  const std::size_t count = s.displayNotes->size();
  // The index's positions are used directly on the note list, so an index of another size is
  // passed over for the full scan.
  if (s.noteIndex && s.noteIndex->size() == count) {
    for (const std::size_t i : s.noteIndex->sounding(s.playheadTime)) light(i);
    // A dragged note may lie away from the playhead, so it is lit separately. The sign is tested
    // before the cast, which would turn -1 into a huge position.
    if (s.draggedIndex && *s.draggedIndex >= 0 && static_cast<std::size_t>(*s.draggedIndex) < count)
      light(static_cast<std::size_t>(*s.draggedIndex));
  } else {
    for (std::size_t i = 0; i < count; ++i) light(i);
  }
  return lit;
}
}  // namespace

QString drumRowName(int midi) {
  switch (midi) {
    case 36:
      return QStringLiteral("KICK");
    case 38:
      return QStringLiteral("SNARE");
    case 42:
      return QStringLiteral("CH HAT");
    case 46:
      return QStringLiteral("OH HAT");
    case 41:
    case 43:
    case 45:
    case 47:
    case 50:
      return QStringLiteral("TOM");
    case 49:
    case 55:
    case 57:
      return QStringLiteral("CRASH");
    case 51:
    case 53:
    case 59:
      return QStringLiteral("RIDE");
    default:
      return {};
  }
}

bool PianoKeysPainter::shouldRepaint(const PianoKeysPainter& old) const {
  const PianoKeysSnapshot& o = old.s_;
  return s_.playheadTime != o.playheadTime || s_.draggedIndex != o.draggedIndex || s_.zoomY != o.zoomY ||
         s_.minMidi != o.minMidi || s_.maxMidi != o.maxMidi || s_.displayNotes != o.displayNotes;
}

void PianoKeysPainter::paint(QPainter& p, const QSizeF& size, const QRectF& visible) const {
  if (s_.zoomY <= 0) return;
  const auto lit = litKeys(s_);
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  QFont font;
  // Three quarters of the row height, kept within 5 to 10: rows of 8 px give 6, rows of 20 px give
  // 10.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(std::clamp(0.75 * s_.zoomY, 5.0, 10.0)))));
  font.setWeight(QFont::Bold);
  p.setFont(font);
  const QFontMetricsF metrics(font);
  const double width = size.width();
  for (int i = s_.maxMidi; i >= s_.minMidi; --i) {
    const double y = (s_.maxMidi - i) * s_.zoomY;
    if (y + s_.zoomY < visible.top() || y > visible.bottom()) continue;
    const auto litColor = lit.find(i);
    const bool black = isBlackKey(i);
    QColor fill;
    if (s_.isDrumTrack)
      fill = argb(i % 2 != 0 ? kDrumOddRow : kDrumEvenRow);
    else if (litColor != lit.end())
      fill = argb(litColor->second);
    else
      fill = black ? argb(kBlackKey) : QColor(Qt::white);
    p.fillRect(QRectF(0, y, width, s_.zoomY), fill);
    if (!s_.isDrumTrack && !black) {
      p.setPen(solidPen(argb(kWhiteKeyLine), 0));
      p.drawLine(QPointF(0, y + s_.zoomY), QPointF(width, y + s_.zoomY));
    }
    const QString label = s_.isDrumTrack ? drumRowName(i) : QString::fromStdString(noteName(i));
    if (label.isEmpty() || s_.zoomY < 5) continue;
    QColor ink = Qt::black;
    if (s_.isDrumTrack)
      ink = argb(kDrumName);
    else if (black && litColor == lit.end())
      ink = Qt::white;
    p.setPen(ink);
    const double textWidth = metrics.horizontalAdvance(label);
    const double textTop = y + s_.zoomY / 2.0 - metrics.height() / 2.0;
    // drawText takes the baseline, hence the ascent added to the centred top; names end 2 px from
    // the right edge.
    p.drawText(QPointF(width - textWidth - 2, textTop + metrics.ascent()), label);
  }
  p.restore();
}

}  // namespace tessaly
