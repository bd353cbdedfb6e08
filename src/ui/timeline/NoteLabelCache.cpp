/*
 * Renders note labels as black glyphs with a white edge, keeps the finished images, and answers
 * the text measurements. label() looks in the recent generation, then in the older one, and
 * renders only when both miss, from glyph shapes that are kept as well; found and new labels enter
 * through keep(), which ages the generations by size. The per-note spots are a separate list,
 * emptied when the notes, the zoom or the track kind change.
 */
#include "ui/timeline/NoteLabelCache.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QTextLayout>
#include <cmath>

#include "ui/timeline/AdvancedPianoRollPainter.h"

namespace tessaly {

namespace {
constexpr double kReferenceSize = 100.0;
// Leaves room for the stroke, which reaches 1 px beyond the glyph outlines.
constexpr int kMargin = 2;

// What a rendered label keeps in memory, in bytes.
std::size_t footprint(const NoteLabelCache::Label& label) {
  const raster::InkImage::View ink = label.ink.view();
  return sizeof(label) + static_cast<std::size_t>(label.image.sizeInBytes()) +
         ink.rowCount * sizeof(raster::InkImage::Row) + ink.pixelCount * sizeof(std::uint16_t);
}

QFont labelFont(double pixelSize, int weight) {
  QFont font;
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}
}  // namespace

void NoteLabelCache::clear() {
  widthAt100_.clear();
  lineHeights_.clear();
  recent_ = {};
  older_ = {};
  glyphs_.clear();
  spots_.clear();
  spotNotes_.reset();
}

std::vector<NoteLabelCache::Spot>& NoteLabelCache::spotsFor(const SharedDisplayNotes& notes, double zoomX,
                                                            double zoomY, bool drumTrack) {
  // The list is held, so its address cannot come back as another list's.
  if (notes != spotNotes_ || zoomX != spotZoomX_ || zoomY != spotZoomY_ || drumTrack != spotDrumTrack_) {
    spotNotes_ = notes;
    spotZoomX_ = zoomX;
    spotZoomY_ = zoomY;
    spotDrumTrack_ = drumTrack;
    // One empty spot per note, at the note's own index; null notes give an empty list. Pointers to
    // earlier spots must not be used after this.
    spots_.assign(notes ? notes->size() : 0, Spot{});
  }
  return spots_;
}

std::uint64_t NoteLabelCache::textKey(const DisplayNote& note) {
  // Bits 48..63 the row, 24..47 the cents, 23 the edit mark; the label key
  // adds the pixel size (bits 1..22) and faintness (bit 0).
  const auto midi = static_cast<std::uint64_t>(static_cast<std::uint16_t>(note.displayMidi));
  // Negative cents wrap within 24 bits: -5 becomes 0xFFFFFB, so it cannot share a key with +5.
  const auto cents = static_cast<std::uint64_t>(static_cast<std::uint32_t>(note.deviationCents) & 0xFFFFFFu);
  return (midi << 48) | (cents << 24) | (note.edited() ? std::uint64_t{1} << 23 : 0);
}

double NoteLabelCache::boldWidth(const DisplayNote& note, double pixelSize) {
  // Each text is measured once at 100 px and scaled, so zooming needs no new measurement: an
  // advance of 180 gives 21.6 at 12 px.
  const std::uint64_t key = textKey(note);
  auto it = widthAt100_.find(key);
  if (it == widthAt100_.end())
    it = widthAt100_.insert(
        key, QFontMetricsF(labelFont(kReferenceSize, 700)).horizontalAdvance(noteLabelText(note)));
  return *it * pixelSize / kReferenceSize;
}

double NoteLabelCache::lineHeight(double pixelSize) {
  const int pixels = std::max(1, static_cast<int>(std::lround(pixelSize)));
  auto it = lineHeights_.find(pixels);
  if (it == lineHeights_.end())
    it = lineHeights_.insert(pixels, QFontMetricsF(labelFont(pixels, 700)).height());
  return *it;
}

std::shared_ptr<const NoteLabelCache::Label> NoteLabelCache::label(const DisplayNote& note, double pixelSize,
                                                                   bool faint) {
  // Fonts come in whole pixel sizes.
  const int pixels = std::max(1, static_cast<int>(std::lround(pixelSize)));
  // The size is capped at 22 bits so that it cannot spill into the edit mark at bit 23. A faint
  // label at 12 px has 25 in its low bits.
  const std::uint64_t key =
      textKey(note) | (static_cast<std::uint64_t>(std::min(pixels, 0x3FFFFF)) << 1) | (faint ? 1u : 0u);
  if (auto it = recent_.labels.constFind(key); it != recent_.labels.constEnd()) return *it;
  if (auto it = older_.labels.find(key); it != older_.labels.end()) {
    // Taken out of older_ before keep() is called, because keep() may replace older_ as a whole. A
    // label still in use thus moves to the recent generation and outlives the next change.
    std::shared_ptr<const Label> found = std::move(*it);
    older_.labels.erase(it);
    older_.bytes -= footprint(*found);
    return keep(key, std::move(found));
  }
  const QString text = noteLabelText(note);

  const QFont font = labelFont(pixels, 900);
  const QFontMetricsF metrics(font);
  Label made;
  made.textTopLeft = QPointF(kMargin, kMargin);
  // Rounded up so that no fraction of the text is cut: an advance of 21.6 gives 22 + 4 + 2 = 28
  // px.
  made.image = QImage(static_cast<int>(std::ceil(metrics.horizontalAdvance(text))) + 2 * kMargin + 2,
                      static_cast<int>(std::ceil(metrics.height())) + 2 * kMargin,
                      QImage::Format_ARGB32_Premultiplied);
  made.image.fill(Qt::transparent);
  // The text shaped as QPainterPath::addText() would, its glyphs' outlines
  // and strokes placed at the shaped positions. Stroking the whole text at
  // once fills the union of the glyphs' strokes, as filling their outlines
  // with the winding rule does.
  QPainterPath outline, stroke;
  outline.setFillRule(Qt::WindingFill);
  stroke.setFillRule(Qt::WindingFill);
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  const QPointF origin(kMargin, kMargin);
  for (const QGlyphRun& run : layout.glyphRuns()) {
    const QRawFont glyphFont = run.rawFont();
    const QList<quint32> indexes = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    for (qsizetype i = 0; i < indexes.size(); ++i) {
      const GlyphShapes& shapes = glyphShapes(glyphFont, indexes[i]);
      outline.addPath(shapes.outline.translated(origin + positions[i]));
      stroke.addPath(shapes.stroke.translated(origin + positions[i]));
    }
  }
  QPainter p(&made.image);
  p.setRenderHint(QPainter::Antialiasing);
  const int alpha = faint ? 64 : 255;
  // The stroke goes first, since it also covers the inner side of the outlines; the black fill
  // then restores the full glyph shape.
  p.fillPath(stroke, QColor(255, 255, 255, alpha));
  p.fillPath(outline, QColor(0, 0, 0, alpha));
  // Painting must be finished before the ink is read from the pixels and the image is moved into
  // the kept label.
  p.end();
  made.ink = raster::InkImage(reinterpret_cast<const std::uint32_t*>(made.image.constBits()),
                              made.image.width(), made.image.height(), made.image.bytesPerLine() / 4);
  return keep(key, std::make_shared<const Label>(std::move(made)));
}

const std::shared_ptr<const NoteLabelCache::Label>& NoteLabelCache::keep(std::uint64_t key,
                                                                         std::shared_ptr<const Label> label) {
  const std::size_t bytes = footprint(*label);
  // Each generation may hold half the budget. With a budget of 1000 and 450 in use, a label of 100
  // makes the recent labels the older ones, drops the previous older ones and starts again at 100.
  // A label larger than half is still kept.
  if (recent_.bytes + bytes > budget_ / 2) {
    older_ = std::move(recent_);
    recent_ = {};
  }
  recent_.bytes += bytes;
  // This reference points into recent_ and may not outlast the next change; label() copies the
  // pointer at once.
  return *recent_.labels.insert(key, std::move(label));
}

}  // namespace tessaly

namespace tessaly {

const NoteLabelCache::GlyphShapes& NoteLabelCache::glyphShapes(const QRawFont& font, quint32 glyph) {
  // Size and weight belong to the key because both change a glyph's outline.
  const QString key = font.familyName() + QLatin1Char('/') + font.styleName() + QLatin1Char('/') +
                      QString::number(font.weight()) + QLatin1Char('/') + QString::number(font.pixelSize()) +
                      QLatin1Char('/') + QString::number(glyph);
  if (auto it = glyphs_.constFind(key); it != glyphs_.constEnd()) return *it;
  GlyphShapes made;
  made.outline = font.pathForGlyph(glyph);
  QPainterPathStroker stroker(QPen(Qt::white, 2.0));
  made.stroke = stroker.createStroke(made.outline);
  return *glyphs_.insert(key, std::move(made));
}

}  // namespace tessaly
