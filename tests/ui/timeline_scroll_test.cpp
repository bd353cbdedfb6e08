// The canvas as the user scrolls and zooms it: what the lane shows after a
// pan, and where the playhead stays while the view moves under it.

#include <gtest/gtest.h>

#include "OfflineWorkspace.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTemporaryDir>

#include "app/workspace/TessalyDAWState.h"
#include "ui/timeline/TimelineCanvasWidget.h"

namespace tessaly {
namespace {

// A 60 s song at 100 px/s with a bar line every half second and an X-Ray
// trace held on C4 for the whole song.
class TimelineScrollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::startOfflineEngine(engine));
    workspace = test::quietWorkspace(engine, docs.path());
    s().activeStem = "vocals";
    s().songDuration = 60;
    s().zoomX = 100;
    s().allStemsNotes.set(
        "vocals", NoteList{NoteRecord(Json{{"start_time", 1.0}, {"end_time", 3.0}, {"actual_midi", 60.0}})});
    ContourTrace trace;
    for (double t = 0; t <= 60; t += 0.01) trace.push_back({t, 60.0});
    s().allStemsContinuousXray.set("vocals", std::move(trace));
    for (double t = 0; t < 60; t += 0.5) s().barLines.push_back(t);
    s().xrayVisible = true;
    canvas = std::make_unique<TimelineCanvasWidget>(*workspace);
    canvas->resize(800, 600);
    canvas->show();
    QApplication::processEvents();
    workspace->notifyChanged();
  }
  void TearDown() override {
    canvas.reset();
    workspace.reset();
    engine.deinit();
  }
  TessalyDAWStateBase& s() { return workspace->base; }

  void send(QEvent::Type type, QPointF pos, Qt::MouseButtons buttons) {
    QMouseEvent event(type, pos, canvas->gestureSurface().mapToGlobal(pos), Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(&canvas->gestureSurface(), &event);
  }
  void pan(QPointF from, QPointF to) {
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (int i = 1; i <= 10; ++i) send(QEvent::MouseMove, from + (to - from) * i / 10.0, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
  }
  QImage shown() { return canvas->gestureSurface().grab().toImage().convertToFormat(QImage::Format_RGB32); }
  // The surface row through the middle of C4's row, where the trace runs.
  int traceRow() const { return (canvas->maxMidi() - 60) * 8 + 4 - static_cast<int>(scrollY()); }
  double scrollY() const { return canvas->timelineScrollY().offset(); }

  audio::AudioEngine engine;
  QTemporaryDir docs;
  std::unique_ptr<TessalyDAWState> workspace;
  std::unique_ptr<TimelineCanvasWidget> canvas;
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
  pan({100, 300}, {400, 300});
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
