#include <gtest/gtest.h>

#include <tuple>

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <functional>

#include "ImageCompare.h"

#include "ui/timeline/AdvancedPianoRollPainter.h"
#include "ui/timeline/DirectRaster.h"
#include "ui/timeline/GlobalTrimPainter.h"
#include "ui/timeline/MinimapPainter.h"
#include "ui/timeline/NoteLabelCache.h"
#include "ui/timeline/PaintHelpers.h"
#include "ui/timeline/PianoKeysPainter.h"
#include "ui/timeline/RulerGridPainter.h"

namespace tessaly {
namespace {

NoteRecord note(double start, double end, double midi, Json extra = Json::object()) {
  Json j = Json::object();
  j["start_time"] = start;
  j["end_time"] = end;
  j["actual_midi"] = midi;
  for (auto& [k, v] : extra.items()) j[k] = v;
  return NoteRecord(std::move(j));
}

SharedDisplayNotes display(std::initializer_list<NoteRecord> notes) {
  NoteList list;
  for (const NoteRecord& n : notes) list.push_back(n);
  return buildDisplayNotes(list);
}

template <class Painter>
QImage render(const Painter& painter, QSize size, QColor background = Qt::transparent) {
  QImage image(size, QImage::Format_ARGB32);  // pixel() reads straight alpha
  image.fill(background);
  QPainter p(&image);
  painter.paint(p, QSizeF(size));
  return image;
}

// The largest alpha in a rectangle of the image.
int maxAlpha(const QImage& image, QRect area) {
  int best = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) best = std::max(best, qAlpha(image.pixel(x, y)));
  return best;
}

// zoomX 50, zoomY 8 (no labels), rows 36..84 unless the test says otherwise.
PianoRollSnapshot roll(SharedDisplayNotes notes) {
  PianoRollSnapshot s;
  s.displayNotes = std::move(notes);
  return s;
}

// The centre of a note drawn from 1 s to 2 s at pitch p.
QPoint centreOf(const PianoRollSnapshot& s, double pitch) {
  return {static_cast<int>(1.5 * s.zoomX), static_cast<int>((s.maxMidi - pitch) * s.zoomY + s.zoomY / 2)};
}

TEST(PianoRollPainter, DeviationColourBoundaries) {
  struct Case {
    double midi;
    Json extra;
    QRgb colour;
  };
  const Case cases[] = {
      {60.00, Json::object(), 0xFF40C4FF}, {60.10, Json::object(), 0xFF40C4FF},
      {60.11, Json::object(), 0xFFFFD740}, {60.25, Json::object(), 0xFFFFD740},
      {60.26, Json::object(), 0xFFFF5252}, {60.00, Json{{"xray_cents", 30}}, 0xFFFF5252},
      {59.90, Json::object(), 0xFF40C4FF}, {59.74, Json::object(), 0xFFFF5252},
  };
  for (const Case& c : cases) {
    const PianoRollSnapshot s = roll(display({note(1, 2, c.midi, c.extra)}));
    const QImage image = render(AdvancedPianoRollPainter(s), {200, 400});
    EXPECT_EQ(image.pixel(centreOf(s, c.midi)), c.colour) << c.midi << " " << c.extra.dump();
  }
}

TEST(PianoRollPainter, LabelsShowTheResidualCents) {
  EXPECT_EQ(noteLabelText(toDisplayNote(note(1, 2, 60.0, Json{{"xray_cents", 30}}))), "C4 +30¢");
  EXPECT_EQ(noteLabelText(toDisplayNote(note(1, 2, 60.0))), "C4 ±0¢");
  EXPECT_EQ(noteLabelText(toDisplayNote(note(1, 2, 61.88))), "D4 -12¢");
  EXPECT_EQ(noteLabelText(toDisplayNote(note(1, 2, 60.0, Json{{"semitone_shift", 2}}))), "* D4 ±0¢");
}

TEST(PianoRollPainter, MutedQuietDraggedAndXrayAlphas) {
  struct Case {
    const char* what;
    double amplitude;
    bool dragged;
    bool xray;
    int alpha;
  };
  const Case cases[] = {
      {"muted quiet", 0.1, false, false, 89},    {"muted dragged", 0.8, true, false, 179},
      {"muted in X-Ray", 0.8, false, true, 102}, {"muted plain", 0.8, false, false, 77},
      {"quiet dragged", 0.1, true, false, 89},
  };
  for (const Case& c : cases) {
    // Shifted two rows up, so the drag ghost (at the origin row) lies elsewhere.
    PianoRollSnapshot s = roll(display(
        {note(1, 2, 60, Json{{"isMuted", true}, {"amplitude", c.amplitude}, {"semitone_shift", 2}})}));
    if (c.dragged) s.draggedIndex = 0;
    s.xrayVisible = c.xray;
    const QRgb pixel = render(AdvancedPianoRollPainter(s), {200, 400}).pixel(centreOf(s, 62));
    EXPECT_EQ(qAlpha(pixel), c.alpha) << c.what;
    EXPECT_NEAR(qRed(pixel), 0x9E, 2) << c.what;
  }
}

// Dark label ink inside a wide note body.
bool hasLabel(double zoomY) {
  PianoRollSnapshot s = roll(display({note(1, 4, 60)}));
  s.zoomY = zoomY;
  const QImage image = render(AdvancedPianoRollPainter(s), {300, 1000});
  const int top = static_cast<int>((s.maxMidi - 60) * zoomY);
  for (int y = top; y < top + static_cast<int>(zoomY); ++y)
    for (int x = 50; x < 200; ++x)
      if (qAlpha(image.pixel(x, y)) == 255 && qGray(image.pixel(x, y)) < 40) return true;
  return false;
}

TEST(PianoRollPainter, NoLabelsUpToZoomTen) {
  EXPECT_FALSE(hasLabel(10));
  EXPECT_TRUE(hasLabel(20));
}

// Where each note's label goes is kept between frames: another note list,
// another zoom or a drum track is laid out afresh, exactly as from nothing.
TEST(PianoRollPainter, KeptLabelSpotsFollowTheNotesAndZoom) {
  LaneCaches kept;
  const auto frame = [&kept](const PianoRollSnapshot& s, bool fresh) {
    QImage image(400, 240, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    if (fresh)
      AdvancedPianoRollPainter(s).paint(p, QSizeF(image.size()));
    else
      AdvancedPianoRollPainter(s).paint(p, QSizeF(image.size()), QRectF(QPointF(), image.size()), kept);
    return image;
  };
  PianoRollSnapshot s = roll(display({note(1, 3, 60.07), note(4, 6, 62.3)}));
  s.zoomX = 60;
  s.zoomY = 20;
  s.minMidi = 55;
  s.maxMidi = 66;
  frame(s, true);
  PianoRollSnapshot other = s;
  other.displayNotes = display({note(1, 3, 60.31), note(4, 6, 61.8)});  // other cents, other rows
  PianoRollSnapshot zoomed = other;
  zoomed.zoomY = 14;
  PianoRollSnapshot drums = zoomed;
  drums.isDrumTrack = true;
  for (const PianoRollSnapshot* next : {&other, &zoomed, &drums, &s}) {
    const QImage kept = frame(*next, false);
    EXPECT_TRUE(kept == frame(*next, true)) << next->zoomY << (next->isDrumTrack ? " drums" : "");
  }
}

TEST(PianoRollPainter, DrumTrackDrawsCirclesAndNoBlackRowShade) {
  PianoRollSnapshot s = roll(display({note(1, 2, 38, Json{{"contour", Json::array({0, 50, 0})}})}));
  s.minMidi = 35;
  s.maxMidi = 59;
  s.zoomY = 20;
  s.isDrumTrack = true;
  s.xrayVisible = true;
  const QImage image = render(AdvancedPianoRollPainter(s), {200, 500});
  const double r = (0.8 * 0.4 + 0.15) * s.zoomY;
  const int centreY = static_cast<int>((59 - 38) * s.zoomY + s.zoomY / 2);
  const QRgb hit = image.pixel(static_cast<int>(50 + r), centreY);
  EXPECT_EQ(qAlpha(hit), 219);  // round((0.8 × 0.7 + 0.3) × 255)
  EXPECT_NEAR(qRed(hit), 0xFF, 2);
  EXPECT_NEAR(qGreen(hit), 0x6E, 2);
  // Beyond the circle, where a note body would go on, nothing; no contour either.
  EXPECT_EQ(maxAlpha(image, QRect(static_cast<int>(50 + 2 * r + 4), centreY - 20, 30, 40)), 13);
  // Row 37 (a black key) is not shaded on the drum track: only its row line.
  EXPECT_EQ(qAlpha(image.pixel(150, static_cast<int>((59 - 37) * s.zoomY + 10))), 0);
}

TEST(PianoRollPainter, XrayLineEntriesShowOnlyInXrayMode) {
  PianoRollSnapshot s =
      roll(display({note(1, 2, 60, Json{{"type", "xray_line"}, {"contour", Json::array({0, 0, 0})}})}));
  const QRect around(40, static_cast<int>((84 - 60) * 8 - 8), 70, 24);
  EXPECT_LE(maxAlpha(render(AdvancedPianoRollPainter(s), {200, 400}), around), 20);  // row lines only
  s.xrayVisible = true;
  EXPECT_GE(maxAlpha(render(AdvancedPianoRollPainter(s), {200, 400}), around), 60);  // white at 0.3
}

TEST(PianoRollPainter, TraceBreaksOnGapsOverFiftyMilliseconds) {
  for (const auto& [gap, joined] : {std::pair{0.05, true}, std::pair{0.06, false}}) {
    const ContourTrace trace = {{1.0, 60.0}, {1.0 + gap, 60.0}};
    PianoRollSnapshot s = roll(display({}));
    s.zoomX = 1000;
    s.xrayVisible = true;
    s.xrayPoints = &trace;
    const QImage image = render(AdvancedPianoRollPainter(s), {1200, 400});
    const int y = static_cast<int>((84 - 60) * 8 + 4);
    EXPECT_EQ(qAlpha(image.pixel(1025, y)) > 40, joined) << gap;
  }
}

// Note bodies are drawn straight into the image where the painter allows it:
// the same pixels as QPainter's rounded rectangles, up to the antialiasing of
// the corners. A clip of two rectangles makes the painter draw them itself.
TEST(PianoRollPainter, DirectDrawingMatchesThePainters) {
  PianoRollSnapshot s = roll(display({
      note(0.313, 1.37, 60.07),                          // labelled at 20 px rows, light blue
      note(1.05, 2.9, 62.3, Json{{"amplitude", 0.1}}),   // quiet, faint label
      note(2.02, 2.31, 59.8),                            // too short for a label
      note(3.0, 5.2, 64.0, Json{{"isMuted", true}}),     // grey
      note(2.5, 4.5, 61.14, Json{{"cents_shift", 20}}),  // outlined (left to the painter)
  }));
  s.zoomX = 97.3;
  s.minMidi = 55;
  s.maxMidi = 70;
  // At 8 px rows the bodies are 5.6 px high: elliptical corners. Every set
  // of kernels the processor runs is checked.
  const std::vector<raster::KernelSet>& kSets = raster::availableKernelSets();
  for (const double zoomY : {20.0, 8.0}) {
    s.zoomY = zoomY;
    const QSize size(560, 16 * static_cast<int>(zoomY));
    const QPoint lastPixel(size.width() - 1, size.height() - 1);  // outside the Qt painter's clip
    QImage byQt(size, QImage::Format_RGB32);
    byQt.fill(QColor(30, 30, 40));
    {
      QPainter p(&byQt);
      p.setClipRegion(QRegion(QRect(QPoint(0, 0), size)) - QRegion(QRect(lastPixel, QSize(1, 1))));
      ASSERT_FALSE(directTarget(p));
      AdvancedPianoRollPainter(s).paint(p, QSizeF(size));
    }
    std::vector<QImage> directByKernel;
    for (const raster::KernelSet set : kSets) {
      SCOPED_TRACE(raster::kernelSetName(set));
      s.kernels = &raster::kernelsFor(set);
      QImage direct(size, QImage::Format_RGB32);
      direct.fill(QColor(30, 30, 40));
      {
        QPainter p(&direct);
        ASSERT_TRUE(directTarget(p));
        AdvancedPianoRollPainter(s).paint(p, QSizeF(size));
      }
      // Qt's corner pixels come out a little lighter than the area the arc
      // covers; ours follow that area. Nothing else differs.
      long inkDirect = 0, inkByQt = 0;
      int largestDifference = 0;
      for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
          if (QPoint(x, y) == lastPixel) continue;
          const QRgb a = direct.pixel(x, y), b = byQt.pixel(x, y);
          inkDirect += qRed(a) + qGreen(a) + qBlue(a);
          inkByQt += qRed(b) + qGreen(b) + qBlue(b);
          largestDifference = std::max({largestDifference, std::abs(qRed(a) - qRed(b)),
                                        std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
        }
      EXPECT_NEAR(static_cast<double>(inkDirect), static_cast<double>(inkByQt), inkByQt * 0.002) << zoomY;
      EXPECT_LE(largestDifference, 24) << zoomY;
      // Inside the bodies: the same colours.
      for (const auto& [time, pitch] : {std::pair{0.8, 60.07}, std::pair{4.9, 64.0}}) {
        const QPoint inside(static_cast<int>(time * s.zoomX), static_cast<int>((70 - pitch + 0.5) * zoomY));
        EXPECT_EQ(direct.pixel(inside), byQt.pixel(inside)) << zoomY << " " << pitch;
        EXPECT_NE(direct.pixel(inside), QColor(30, 30, 40).rgb()) << zoomY << " " << pitch;
      }
      directByKernel.push_back(direct);
    }
    // Every set of kernels draws what the narrowest does, within one level.
    for (std::size_t i = 1; i < directByKernel.size(); ++i)
      EXPECT_LE(test::largestChannelDifference(directByKernel[0], directByKernel[i], QRect(QPoint(), size)),
                1)
          << zoomY << " " << raster::kernelSetName(kSets[i]);
  }
}

// Labels are put together from cached glyph outlines and strokes: the very
// image that outlining and filling the whole text at once gives.
TEST(NoteLabelCache, GlyphByGlyphLabelsMatchTheWholeTextStroked) {
  for (const auto& [midi, size, faint] : {std::tuple{61.3, 12.0, false}, std::tuple{59.88, 6.0, true}}) {
    const DisplayNote n = toDisplayNote(note(1, 2, midi, Json{{"semitone_shift", 1}}));
    NoteLabelCache labels;
    const NoteLabelCache::Label& label = *labels.label(n, size, faint);

    QFont font;
    font.setPixelSize(static_cast<int>(size));
    font.setWeight(QFont::Black);
    QImage expected(label.image.size(), QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::transparent);
    QPainter p(&expected);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addText(label.textTopLeft + QPointF(0, QFontMetricsF(font).ascent()), font, noteLabelText(n));
    const int alpha = faint ? 64 : 255;
    p.strokePath(path, QPen(QColor(255, 255, 255, alpha), 2.0));
    p.fillPath(path, QColor(0, 0, 0, alpha));
    p.end();

    EXPECT_TRUE(label.image == expected) << midi;
  }
}

// A zoom step changes the labels' sizes and the step back finds them again;
// the labels kept stay within the budget, the ones asked for lately survive
// the oldest being let go, and a label not asked for since is made anew.
TEST(NoteLabelCache, LabelsOutliveZoomStepsWithinTheirBudget) {
  constexpr std::size_t kBudget = 40 << 10;
  NoteLabelCache labels(kBudget);
  const DisplayNote held = toDisplayNote(note(1, 2, 61.3));
  const auto first = labels.label(held, 12.0, false);
  const auto smaller = labels.label(held, 8.0, false);
  EXPECT_EQ(labels.label(held, 12.0, false), first);

  for (int k = 0; k < 200; ++k) {
    const DisplayNote other = toDisplayNote(note(1, 2, 40 + k % 40 + (k / 40 + 1) * 0.08));
    labels.label(other, 8.0 + k % 3, false);
    ASSERT_LE(labels.labelBytes(), kBudget) << k;
    ASSERT_EQ(labels.label(held, 12.0, false), first) << k;
  }
  EXPECT_NE(labels.label(held, 8.0, false), smaller);
}

// Labels are blended into the image by their inked columns: the very pixels
// drawImage() gives at the same point, whatever the fraction of the position
// and where the clip cuts the label, with every set of kernels the machine has;
// straight-alpha targets and images with colour are left to Qt.
TEST(NoteLabelCache, LabelsBlendedByTheirInkMatchDrawImage) {
  const DisplayNote n = toDisplayNote(note(1, 2, 61.3));
  NoteLabelCache labels;
  const NoteLabelCache::Label& label = *labels.label(n, 12.0, false);
  const QRect clip(0, 0, 40, 30);  // cuts the label at its right and bottom at the larger offsets
  for (const raster::KernelSet set : raster::availableKernelSets())
    for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
      const char* wide = raster::kernelSetName(set);
      for (const QPointF at :
           {QPointF(3.3, 4.49), QPointF(3.5, 4.5), QPointF(-2.51, 20.7), QPointF(14.6, -3.2)}) {
        QImage background(60, 40, format);
        background.fill(QColor(90, 40, 140, 210));
        QImage byQt = background.copy(), blended = background.copy();
        {
          QPainter p(&byQt);
          p.translate(1.25, 2);
          p.setClipRect(clip);
          p.drawImage(at, label.image);
        }
        {
          QPainter p(&blended);
          p.translate(1.25, 2);
          p.setClipRect(clip);
          const std::optional<raster::Target> target = directTarget(p, raster::kernelsFor(set));
          ASSERT_TRUE(target);
          ASSERT_TRUE(label.ink.blend(*target, rasterPoint(at)));
        }
        EXPECT_TRUE(blended == byQt) << format << " at " << at.x() << ", " << at.y() << " wide " << wide;
        EXPECT_NE(blended, background) << "some ink landed";
      }
    }
  QImage straight(60, 40, QImage::Format_ARGB32);
  QPainter p(&straight);
  EXPECT_FALSE(label.ink.blend(*directTarget(p), raster::Point(3, 3)));
  QImage coloured(8, 8, QImage::Format_ARGB32_Premultiplied);
  coloured.fill(QColor(200, 40, 40, 200));
  QImage target(60, 40, QImage::Format_RGB32);
  QPainter onTarget(&target);
  const raster::InkImage colouredInk(reinterpret_cast<const std::uint32_t*>(coloured.constBits()), 8, 8,
                                     coloured.bytesPerLine() / 4);
  EXPECT_FALSE(colouredInk.blend(*directTarget(onTarget), raster::Point(3, 3))) << "only grey packs";
}

// A painter that cannot be drawn through (scaled, or on a widget-like target)
// has no raster target: its caller draws with Qt.
TEST(DirectRaster, RefusesScaledPainters) {
  QImage image(20, 20, QImage::Format_RGB32);
  QPainter p(&image);
  p.scale(2, 2);
  EXPECT_FALSE(directTarget(p));
}

TEST(PianoKeysPainter, RedBeatsAmberBeatsBlue) {
  struct Case {
    std::vector<double> pitches;
    QRgb lit;
  };
  const Case cases[] = {
      {{60.15, 60.0}, 0xFFFFD740},
      {{60.0, 60.15}, 0xFFFFD740},
      {{60.3, 60.15, 60.0}, 0xFFFF5252},
      {{60.0, 60.3}, 0xFFFF5252},
  };
  for (const Case& c : cases) {
    NoteList list;
    for (double p : c.pitches) list.push_back(note(1, 2, p));
    PianoKeysSnapshot s{36, 84, 8, false, 1.5, buildDisplayNotes(list), std::nullopt};
    const QImage image = render(PianoKeysPainter(s), {30, 400});
    EXPECT_EQ(image.pixel(3, (84 - 60) * 8 + 4), c.lit);
    // Not sounding: a plain white key.
    s.playheadTime = 5;
    EXPECT_EQ(render(PianoKeysPainter(s), {30, 400}).pixel(3, (84 - 60) * 8 + 4), 0xFFFFFFFF);
  }
}

TEST(PianoKeysPainter, DrumRowsAlternateGreysWithAmberNames) {
  PianoKeysSnapshot s{35, 59, 16, true, 0, display({}), std::nullopt};
  const QImage image = render(PianoKeysPainter(s), {30, 400});
  const int kickTop = (59 - 36) * 16;
  EXPECT_EQ(image.pixel(1, kickTop + 8), 0xFF303030);
  EXPECT_EQ(image.pixel(1, kickTop - 8), 0xFF212121);  // 37
  bool amber = false;
  for (int x = 0; x < 30; ++x)
    for (int y = kickTop; y < kickTop + 16; ++y)
      if (qRed(image.pixel(x, y)) > 200 && qBlue(image.pixel(x, y)) < 120) amber = true;
  EXPECT_TRUE(amber);
}

// Bar lines, row lines and row shades are blended straight into the image:
// the very pixels Qt's own drawing covers, at any fraction of the
// coordinates and of the painter's translation, inside the clip; without a
// target the painter draws them, with the same pixels.
TEST(PaintHelpers, AliasedShapesCoverWhatQtCovers) {
  const QColor colour = QColor::fromRgba(0x4018FFFF);
  using Draw = std::function<void(QPainter&, const raster::Target*, double)>;  // the fraction
  const auto qtLine = [&](QPainter& p, double width, QPointF from, QPointF to) {
    p.setPen(solidPen(colour, width));
    p.drawLine(from, to);
  };
  const std::vector<std::tuple<const char*, Draw, Draw>> shapes = {
      {"4 px bar",
       [&](QPainter& p, auto, double f) {
         qtLine(p, 4, {10 + f, f}, {10 + f, 20 + 1.6 * f});
       },
       [&](QPainter& p, const raster::Target* t, double f) {
         fillVerticalLine(p, t, 10 + f, f, 20 + 1.6 * f, 4, colour);
       }},
      {"1 px bar",
       [&](QPainter& p, auto, double f) {
         qtLine(p, 1, {10 + f, f}, {10 + f, 20 + 1.6 * f});
       },
       [&](QPainter& p, const raster::Target* t, double f) {
         fillVerticalLine(p, t, 10 + f, f, 20 + 1.6 * f, 1, colour);
       }},
      {"row shade",
       [&](QPainter& p, auto, double f) { p.fillRect(QRectF(1 + f, 2 + f, 15.3 + f, 7.6), colour); },
       [&](QPainter& p, const raster::Target* t, double f) {
         fillRectAliased(p, t, QRectF(1 + f, 2 + f, 15.3 + f, 7.6), colour);
       }},
      {"row line",
       [&](QPainter& p, auto, double f) {
         qtLine(p, 0, {f, 6 + f}, {19 + 0.7 * f, 6 + f});
       },
       [&](QPainter& p, const raster::Target* t, double f) {
         drawHorizontalHairline(p, t, 6 + f, f, 19 + 0.7 * f, colour);
       }},
  };
  for (const auto& [name, byQt, ours] : shapes)
    for (const double fraction : {0.0, 0.25, 0.49, 0.5, 0.51, 0.75, 0.999})
      for (const QPointF shift : {QPointF(0, 0), QPointF(0.5, 0.5), QPointF(-3.25, 1.7)}) {
        const auto draw = [&](const auto& how) {
          QImage image(30, 30, QImage::Format_RGB32);
          image.fill(QColor(20, 90, 40));
          QPainter p(&image);
          p.translate(shift);
          p.setClipRect(QRect(0, 0, 24, 18));
          how(p);
          return image;
        };
        const QImage expected = draw([&](QPainter& p) { byQt(p, nullptr, fraction); });
        const QImage blended = draw([&](QPainter& p) {
          const std::optional<raster::Target> target = directTarget(p);
          ASSERT_TRUE(target);
          ours(p, &*target, fraction);
        });
        const QImage painted = draw([&](QPainter& p) { ours(p, nullptr, fraction); });
        EXPECT_NE(expected, draw([](QPainter&) {})) << name << " draws something";
        EXPECT_TRUE(blended == expected)
            << name << " at " << fraction << " shifted " << shift.x() << ", " << shift.y();
        EXPECT_TRUE(painted == expected)
            << name << " at " << fraction << " shifted " << shift.x() << ", " << shift.y();
      }
}

TEST(RulerGridPainter, TickStepsFollowTheZoom) {
  struct Case {
    double zoomX;
    double minorTime;  // a minor tick
    bool minorLabelled;
    double majorTime;
  };
  const Case cases[] = {{50, 5, true, 25}, {100, 1, false, 5}};
  for (const Case& c : cases) {
    const RulerGridSnapshot s{c.zoomX, 60, nullptr, nullptr};
    const QImage image = render(RulerGridPainter(s), {3200, 45});
    const int minorX = static_cast<int>(c.minorTime * c.zoomX);
    const int majorX = static_cast<int>(c.majorTime * c.zoomX);
    EXPECT_GT(maxAlpha(image, QRect(minorX - 1, 40, 3, 4)), 0) << c.zoomX;
    EXPECT_EQ(maxAlpha(image, QRect(minorX - 1, 30, 3, 5)), 0) << "short tick " << c.zoomX;
    EXPECT_GT(maxAlpha(image, QRect(majorX - 1, 30, 3, 5)), 0) << "long tick " << c.zoomX;
    EXPECT_EQ(maxAlpha(image, QRect(minorX + 4, 10, 25, 12)) > 0, c.minorLabelled) << c.zoomX;
    EXPECT_GT(maxAlpha(image, QRect(majorX + 4, 10, 25, 12)), 0) << c.zoomX;
  }
  EXPECT_EQ(rulerTimeLabel(65), "01:05");
  // A bar shows the segment in force: the defaults before the first one.
  const std::vector<Json> tempo = {Json{{"time", 1.0}, {"time_sig", 6}, {"bpm", 90}},
                                   Json{{"time", 5.0}, {"time_sig", 4}, {"bpm", 96}}};
  const std::tuple<int, double, const char*> bars[] = {{1, 0.5, "B1 [4/8] 120.0"},
                                                       {2, 1.0, "B2 [6/8] 90.0"},
                                                       {3, 2.0, "B3 [6/8] 90.0"},
                                                       {6, 5.0, "B6 [4/8] 96.0"},
                                                       {7, 7.5, "B7 [4/8] 96.0"}};
  for (const auto& [number, time, label] : bars) EXPECT_EQ(barLabel(number, time, tempo), label) << time;
}

TEST(MinimapPainter, MarkersCloserThanTwentyPixelsGoUnnumbered) {
  for (const auto& [secondTime, numbered] : {std::pair{11.0, false}, std::pair{14.0, true}}) {
    MinimapSnapshot s;
    s.songDuration = 40;
    s.viewLength = 40;
    s.markers = {{"a", 10.0, "A"}, {"b", secondTime, "B"}};
    const QImage image = render(MinimapPainter(s), {400, 24});
    const int labelX = static_cast<int>(secondTime * 10) + 3;
    int orange = 0;
    for (int x = labelX; x < labelX + 6; ++x)
      for (int y = 2; y < 12; ++y)
        if (qRed(image.pixel(x, y)) > 150) ++orange;
    EXPECT_EQ(orange > 0, numbered) << secondTime;
  }
}

TEST(MinimapPainter, MutedAndEmptyStemsHaveNoSilhouette) {
  TessalyDAWStateBase w;
  w.songDuration = 10;
  w.generatedStems.insert("vocals");
  w.generatedStems.insert("bass");
  w.mixerState["vocals"].rmsEnvelope = std::vector<double>(100, 0.5);
  w.mixerState["bass"];  // no envelope
  const QPoint low(200, 22);
  EXPECT_NE(render(MinimapPainter(minimapSnapshot(w, 0, 10)), {400, 24}).pixel(low), 0xFF07070B);
  w.mixerState["vocals"].isMuted = true;
  EXPECT_EQ(render(MinimapPainter(minimapSnapshot(w, 0, 10)), {400, 24}).pixel(low), 0xFF07070B);
  EXPECT_EQ(_getStemColor("kick"), QColor::fromRgba(0xFFFF0055));
  EXPECT_EQ(_getStemColor("cello"), QColor::fromRgba(0xFF38B000));
}

// The silhouettes' picture is kept between frames: a louder stem, another
// stem or another strip size is drawn afresh, and the same ones again give
// the same pixels as the first time.
TEST(MinimapPainter, KeptSilhouettesFollowTheLoudnessAndSize) {
  TessalyDAWStateBase w;
  w.songDuration = 10;
  w.generatedStems.insert("vocals");
  w.mixerState["vocals"].rmsEnvelope = std::vector<double>(100, 0.1);
  const auto picture = [&](QSize size) { return render(MinimapPainter(minimapSnapshot(w, 0, 10)), size); };
  const QImage quiet = picture({400, 24});
  const QPoint middle(200, 12);
  EXPECT_EQ(quiet.pixel(middle), 0xFF07070B);
  w.mixerState["vocals"].rmsEnvelope[50] = 0.6;
  EXPECT_NE(picture({400, 24}).pixel(middle), 0xFF07070B);
  w.mixerState["vocals"].rmsEnvelope[50] = 0.1;
  EXPECT_TRUE(picture({400, 24}) == quiet);
  w.generatedStems.insert("bass");
  w.mixerState["bass"].rmsEnvelope = std::vector<double>(100, 0.6);
  EXPECT_NE(picture({400, 24}).pixel(middle), 0xFF07070B);
  EXPECT_NE(picture({800, 24}).pixel(middle * 2), 0xFF07070B) << "the wider strip is covered too";
}

TEST(GlobalTrimPainter, ShadesOnlyOutsideASetTrim) {
  const QImage untouched = render(GlobalTrimPainter({0, 9999, 50}), {1000, 50}, Qt::white);
  EXPECT_EQ(untouched.pixel(1, 25), 0xFFFFFFFF);
  EXPECT_EQ(untouched.pixel(998, 25), 0xFFFFFFFF);
  const QImage trimmed = render(GlobalTrimPainter({2, 10, 50}), {1000, 50}, Qt::white);
  EXPECT_LT(qGray(trimmed.pixel(50, 25)), 120);   // before the start
  EXPECT_EQ(trimmed.pixel(300, 25), 0xFFFFFFFF);  // inside
  EXPECT_LT(qGray(trimmed.pixel(700, 25)), 120);  // after the end
}

}  // namespace
}  // namespace tessaly
