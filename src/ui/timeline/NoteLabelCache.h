#pragma once
// Rendered note labels (white outline, black fill), kept between frames and
// between zoom steps: outlining text is far slower than copying a small
// image, and a zoom step changes the labels' sizes, which come back as the
// user zooms out again. A new label is put together from the outlines of its
// glyphs and of their strokes, kept by glyph, so only shaping the text and
// filling two paths remain. The labels kept stay within a memory budget.
// Owned by whoever paints the note lane (LaneCaches). UI thread only.

#include <QFont>
#include <QHash>
#include <QImage>
#include <QPainterPath>
#include <QRawFont>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/timeline/DisplayNotes.h"
#include "raster/InkImage.h"

namespace tessaly {

class NoteLabelCache {
 public:
  // The memory the rendered labels may take, in bytes: by default some 40
  // screens of the densest lane (5,000 labels) at two zoom levels.
  static constexpr std::size_t kLabelBudgetBytes = 48u << 20;
  explicit NoteLabelCache(std::size_t labelBudgetBytes = kLabelBudgetBytes) : budget_(labelBudgetBytes) {}

  // The width of the note's label in bold at `pixelSize`, in pixels.
  double boldWidth(const DisplayNote& note, double pixelSize);
  // The height of a line of text at `pixelSize` (what the label is centred by).
  double lineHeight(double pixelSize);

  struct Label {
    QImage image;
    QPointF textTopLeft;   // where the text's top-left lies inside the image
    raster::InkImage ink;  // the image's inked pixels, packed for blending
  };
  // The label drawn in black weight 900 over a 2 px white outline; both at
  // alpha 64 when `faint`. Shared, so that it outlives the cache starting over.
  std::shared_ptr<const Label> label(const DisplayNote& note, double pixelSize, bool faint);

  // A note's label as the lane draws it, kept per note while the note list
  // and the zoom stay, so that a frame looks nothing up.
  struct Spot {
    std::shared_ptr<const Label> label;  // null: no label fits
    QPointF offset;                      // the image's top-left from (note start, row top), px
    raster::InkImage::View ink;          // label->ink, read without touching the label
    bool known = false;                  // worked out yet
  };
  // The spots of `notes` (one per note) in a lane at zoomX px/s and zoomY
  // px/row, of a drum track or not: all unknown for another list, zoom or
  // kind than the last one asked for.
  std::vector<Spot>& spotsFor(const SharedDisplayNotes& notes, double zoomX, double zoomY, bool drumTrack);

  // Forgets every rendered label, measured width and note spot.
  void clear();
  // The memory the rendered labels take now, in bytes (an estimate of their
  // images and packed ink).
  std::size_t labelBytes() const { return recent_.bytes + older_.bytes; }

 private:
  // Labels are looked up by what their text is made of, so a frame that
  // finds them all cached formats no text at all.
  static std::uint64_t textKey(const DisplayNote& note);

  // A glyph's outline and the outline of its 2 px stroke, at the origin.
  struct GlyphShapes {
    QPainterPath outline;
    QPainterPath stroke;
  };
  const GlyphShapes& glyphShapes(const QRawFont& font, quint32 glyph);

  QHash<std::uint64_t, double> widthAt100_;
  QHash<int, double> lineHeights_;  // by whole pixel size
  // Rendered labels in two generations, an approximation of "least recently
  // used" that costs nothing per lookup: a label found in the older one moves
  // to the recent one; when the recent one holds half the budget, it becomes
  // the older one and the labels not asked for since go.
  struct LabelGeneration {
    QHash<std::uint64_t, std::shared_ptr<const Label>> labels;
    std::size_t bytes = 0;
  };
  const std::shared_ptr<const Label>& keep(std::uint64_t key, std::shared_ptr<const Label> label);
  LabelGeneration recent_, older_;
  std::size_t budget_;
  // By face, size and glyph: a timeline's labels use a few dozen glyphs.
  QHash<QString, GlyphShapes> glyphs_;
  // The spots of the last note list asked for, and what they were asked for.
  std::vector<Spot> spots_;
  SharedDisplayNotes spotNotes_;
  double spotZoomX_ = 0.0, spotZoomY_ = 0.0;
  bool spotDrumTrack_ = false;
};

}  // namespace tessaly
