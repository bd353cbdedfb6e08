// The canvas's surface keeps its picture of the lane across scrolls: after
// any sequence of moves and marked changes, what it shows is what a fresh
// drawing of the same view shows.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <random>

#include "ui/timeline/PianoKeysPainter.h"
#include "ui/timeline/TimelineSurface.h"

namespace tessaly {
namespace {

class NoGestures : public TimelineGestures {
 public:
  bool dragHandlersPresent() const override { return false; }
  void tap(QPointF) override {}
  void dragStart(QPointF) override {}
  void dragUpdate(QPointF) override {}
  void dragEnd() override {}
  void dragCancel() override {}
  void panStart() override {}
  void panBy(QPointF) override {}
  void panEnd() override {}
  void wheel(QPointF) override {}
  void wheelZoomTime(double, double) override {}
  void wheelZoomPitch(double) override {}
};

// Labelled, contoured notes over 40 s, a trace and bar lines, in X-Ray mode:
// every layer the lane draws.
struct Lane {
  Lane() {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> start(0, 39), cents(-40, 40);
    std::uniform_int_distribution<int> row(50, 72);
    auto list = std::make_shared<DisplayNoteList>();
    for (int i = 0; i < 300; ++i) {
      DisplayNote n;
      n.startTime = start(random);
      n.drawnEnd = n.startTime + 0.5;
      n.actualMidi = row(random) + cents(random) / 100.0;
      n.displayMidi = static_cast<int>(std::lround(n.actualMidi));
      n.semitoneShift = i % 17 == 0 ? 1 : 0;
      for (int j = 0; j < 12; ++j) n.contour.push_back(cents(random));
      list->push_back(std::move(n));
    }
    notes = list;
    for (double t = 0; t < 40; t += 0.01) trace.push_back({t, 60 + 6 * std::sin(t)});
    for (double t = 0; t < 40; t += 0.5) bars.push_back(t);
  }
  PianoRollSnapshot snapshot() const {
    PianoRollSnapshot s;
    s.displayNotes = notes;
    s.xrayPoints = &trace;
    s.zoomX = 100;
    s.zoomY = 16;
    s.xrayVisible = true;
    s.barLines = bars;
    return s;
  }
  QSizeF canvas() const { return {40 * 100.0, (84 - 36 + 1) * 16.0}; }

  SharedDisplayNotes notes;
  ContourTrace trace;
  std::vector<double> bars;
};

class Surface {
 public:
  explicit Surface(const Lane& lane) : surface_(gestures_) {
    surface_.resize(500, 300);
    surface_.setCanvasSize(lane.canvas());
    surface_.setNoteLane(lane.snapshot());
    surface_.setTrim({2.0, 35.0, 100});
  }
  TimelineSurface& operator*() { return surface_; }
  TimelineSurface* operator->() { return &surface_; }
  QImage frame() {
    QImage image(surface_.size(), QImage::Format_RGB32);
    QPainter p(&image);
    surface_.renderFrame(p);
    return image;
  }

 private:
  NoGestures gestures_;
  TimelineSurface surface_;
};

// The largest difference of any channel of any pixel.
int largestDifference(const QImage& a, const QImage& b) {
  int largest = 0;

  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q))});
    }
  return largest;
}

TEST(TimelineSurface, AScrolledPictureMatchesAFreshDrawing) {
  const Lane lane;
  Surface kept(lane);
  kept->setScroll({1000, 200});
  (void)kept.frame();
  struct Move {
    const char* name;
    QPointF to;
  };
  const Move moves[] = {
      {"a pixel right", {1001, 200}}, {"under a pixel (snapped)", {1001.4, 200}},
      {"40 px left", {961.4, 200}},   {"diagonally", {1030, 170}},
      {"down", {1030, 260}},          {"a view and more", {1700, 260}},
      {"back to the start", {0, 0}},
  };
  for (const Move& move : moves) {
    kept->setScroll(move.to);
    Surface fresh(lane);
    fresh->setScroll(move.to);
    EXPECT_EQ(kept->scroll(), fresh->scroll()) << move.name;
    // Thick lines are measured in tiles that start at the area drawn, so a
    // line cut by a strip's edge may land a level apart.
    EXPECT_LE(largestDifference(kept.frame(), fresh.frame()), 1) << move.name;
  }
}

TEST(TimelineSurface, TheScrollIsSnappedToWholeDevicePixels) {
  const Lane lane;
  Surface surface(lane);
  surface->setScroll({10.4, 3.6});
  EXPECT_EQ(surface->scroll(), QPointF(10, 4));
  EXPECT_EQ(ScrolledLaneImage::snapScroll({10.3, 0}, 2.0), QPointF(10.5, 0));
}

// A change marked over part of the canvas is drawn there, and only there.
TEST(TimelineSurface, AMarkedAreaIsDrawnAgain) {
  Lane lane;
  Surface surface(lane);
  surface->setScroll({1000, 200});
  const QImage before = surface.frame();
  // The lane changes behind the surface's back (its painter says nothing
  // changed: same note list), then the area of one note is marked.
  auto notes = std::make_shared<DisplayNoteList>(*lane.notes);
  DisplayNote& moved = (*notes)[0];
  moved.startTime = 11.0;
  moved.drawnEnd = 11.5;
  moved.actualMidi = 70;
  moved.semitoneShift = 0;
  const_cast<DisplayNoteList&>(*lane.notes) = *notes;
  const QRectF area(1100, (84 - 70) * 16.0, 50, 16);
  surface->invalidateLayers(area);
  const QImage after = surface.frame();
  const QRect inView = area.translated(-1000, -200).toAlignedRect();
  int changedInside = 0, changedOutside = 0;
  for (int y = 0; y < after.height(); ++y)
    for (int x = 0; x < after.width(); ++x)
      if (before.pixel(x, y) != after.pixel(x, y))
        ++(inView.adjusted(-1, -1, 1, 1).contains(x, y) ? changedInside : changedOutside);
  EXPECT_GT(changedInside, 100);
  EXPECT_EQ(changedOutside, 0);
}

// A rebuilt note list with an edit repaints that note's old and new places
// and nothing else; a list rebuilt unchanged repaints nothing; a zoom, all.
TEST(TimelineSurface, AnEditRepaintsOnlyTheTouchedNote) {
  const Lane lane;
  const AdvancedPianoRollPainter before(lane.snapshot());
  PianoRollSnapshot same = lane.snapshot();
  same.displayNotes = std::make_shared<DisplayNoteList>(*lane.notes);
  EXPECT_EQ(AdvancedPianoRollPainter(same).repaintArea(before), QRectF());

  auto edited = std::make_shared<DisplayNoteList>(*lane.notes);
  (*edited)[5].semitoneShift += 2;
  PianoRollSnapshot withEdit = lane.snapshot();
  withEdit.displayNotes = edited;
  const AdvancedPianoRollPainter after(withEdit);
  const std::optional<QRectF> area = after.repaintArea(before);
  ASSERT_TRUE(area.has_value());
  EXPECT_TRUE(area->contains(before.noteBounds(5)));
  EXPECT_TRUE(area->contains(after.noteBounds(5)));
  EXPECT_LT(area->width(), 0.5 * 100 + 10);  // one note wide, not the lane

  PianoRollSnapshot zoomed = lane.snapshot();
  zoomed.zoomX = 120;
  EXPECT_FALSE(AdvancedPianoRollPainter(zoomed).repaintArea(before).has_value());
}

// The time index only narrows which notes are looked at: the lane and the
// key strip come out the same with it and without it, wherever the view is.
TEST(TimelineSurface, TheTimeIndexChangesNothingDrawn) {
  const Lane lane;
  PianoRollSnapshot indexed = lane.snapshot();
  indexed.noteIndex = indexDisplayNotes(*lane.notes);
  ASSERT_EQ(indexed.noteIndex->size(), lane.notes->size());
  for (const QRectF visible :
       {QRectF(0, 0, 500, 300), QRectF(1234.5, 100, 500, 300), QRectF(3700, 400, 300, 384)}) {
    const auto draw = [&](const PianoRollSnapshot& s) {
      QImage image(visible.size().toSize(), QImage::Format_RGB32);
      image.fill(Qt::black);
      QPainter p(&image);
      p.translate(-visible.topLeft());
      LaneCaches fresh;
      AdvancedPianoRollPainter(s).paint(p, lane.canvas(), visible, fresh);
      return image;
    };
    const QImage byIndex = draw(indexed);
    EXPECT_TRUE(byIndex == draw(lane.snapshot())) << visible.x();
    int inked = 0;
    for (int y = 0; y < byIndex.height(); ++y)
      for (int x = 0; x < byIndex.width(); ++x) inked += byIndex.pixel(x, y) != QColor(Qt::black).rgb();
    EXPECT_GT(inked, 1000) << visible.x();
  }
  for (const double playhead : {0.0, 3.3, 17.25, 39.9}) {
    const auto keys = [&](SharedNoteIndex index) {
      QImage image(30, 784, QImage::Format_RGB32);
      image.fill(Qt::black);
      QPainter p(&image);
      PianoKeysPainter({36, 84, 16, false, playhead, lane.notes, 7, std::move(index)})
          .paint(p, QSizeF(30, 784));
      return image;
    };
    EXPECT_TRUE(keys(indexDisplayNotes(*lane.notes)) == keys(nullptr)) << playhead;
  }
}

}  // namespace
}  // namespace tessaly
