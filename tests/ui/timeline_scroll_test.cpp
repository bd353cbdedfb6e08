// The canvas as the user scrolls and zooms it: what the lane shows after a
// pan, and where the playhead stays while the view moves under it.

#include <gtest/gtest.h>

#include "TimelineCanvasFixture.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTemporaryDir>

#include "app/workspace/TessalyDAWState.h"
#include "ui/timeline/TimelineCanvasWidget.h"

namespace tessaly {
namespace {

// A 60 s song with a bar line every half second and an X-Ray trace held on
// C4 for the whole song.
class TimelineScrollTest : public test::TimelineCanvasFixture {
 protected:
  void arrangeSession() override {
    s().songDuration = 60;
    ContourTrace trace;
    for (double t = 0; t <= 60; t += 0.01) trace.push_back({t, 60.0});
    s().allStemsContinuousXray.set("vocals", std::move(trace));
    for (double t = 0; t < 60; t += 0.5) s().barLines.push_back(t);
    s().xrayVisible = true;
  }
  QImage shown() { return canvas->gestureSurface().grab().toImage().convertToFormat(QImage::Format_RGB32); }
  // The surface row through the middle of C4's row, where the trace runs.
  int traceRow() const { return (canvas->maxMidi() - 60) * 8 + 4 - static_cast<int>(scrollY()); }
  double scrollY() const { return canvas->timelineScrollY().offset(); }
};

// The trace is a teal green over the dark lane; a bar line a cyan whose red
// stays dark.
bool isTrace(QRgb c) {
  return qGreen(c) > qRed(c) + 40 && qGreen(c) > 60;
}
bool isBarLine(QRgb c) {
  return qBlue(c) > qRed(c) + 25 && qGreen(c) > qRed(c) + 25;
}

TEST_F(TimelineScrollTest, APanToTheLeftShowsTheTraceAndBarLinesAtTheLeftEdge) {
  ScrollPosition& x = canvas->timelineScrollX();
  x.jumpTo(2000);
  workspace->notifyChanged();  // any change of the session (a mute click, say) while the view is there
  QApplication::processEvents();
  (void)shown();
  drag({100, 300}, {400, 300});  // a pan: dragging is off
  QApplication::processEvents();
  ASSERT_NEAR(x.offset(), 1700, 1);

  const QImage frame = shown();
  const int row = traceRow();
  ASSERT_GT(row, 2);
  ASSERT_LT(row, frame.height() - 2);
  bool trace = false;
  for (int y = row - 2; y <= row + 2 && !trace; ++y)
    for (int col = 0; col < 40 && !trace; ++col) trace = isTrace(frame.pixel(col, y));
  EXPECT_TRUE(trace) << "no trace in the 40 columns at the left edge";
  // A bar line every 50 px: one crosses the left 60 columns, well away from the trace.
  bool bar = false;
  for (int col = 0; col < 60 && !bar; ++col) bar = isBarLine(frame.pixel(col, row - 40));
  EXPECT_TRUE(bar) << "no bar line in the 60 columns at the left edge";
}

// With playback paused, zooming moves the view, never the playhead.
TEST_F(TimelineScrollTest, ZoomingWhilePausedLeavesThePlayheadWhereItIs) {
  s().playheadTime = 10.0;
  workspace->notifyChanged();
  QApplication::processEvents();
  struct Zoom {
    const char* name;
    std::function<void()> apply;
  };
  const Zoom zooms[] = {
      {"zoom in", [&] { canvas->setZoomX(250); }},
      {"zoom out around the pointer", [&] { canvas->setZoomX(40, 700.0); }},
      {"fit to screen", [&] { canvas->_fitToScreen(); }},
  };
  for (const Zoom& zoom : zooms) {
    zoom.apply();
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(s().playheadTime, 10.0) << zoom.name;
    EXPECT_DOUBLE_EQ(canvas->transport().playhead(), 10.0) << zoom.name;
    EXPECT_FALSE(s().isUserScrolling) << zoom.name;
  }
}

}  // namespace
}  // namespace tessaly
