// The ruler's and the overview strip's pointer handling: taps and drags jump
// the playhead (clamped to the song), a pin tap jumps to its marker and shows
// its label, a long press on a pin deletes it.

#include <gtest/gtest.h>

#include "OfflineWorkspace.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include "app/workspace/TessalyDAWState.h"
#include "ui/timeline/MacroMinimapWidget.h"
#include "ui/timeline/ScrollPosition.h"
#include "ui/timeline/TimelineRulerWidget.h"

namespace tessaly {
namespace {

class TimelineWidgetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::startOfflineEngine(engine));
    workspace = test::quietWorkspace(engine, docs.path());
    s().songDuration = 40.0;
    s().zoomX = 20.0;
    s().markers.push_back({"mk_chorus", 12.0, "Chorus"});
  }
  void TearDown() override {
    workspace.reset();
    engine.deinit();
  }
  TessalyDAWStateBase& s() { return workspace->base; }
  static void press(QWidget& w, QPointF at) {
    QMouseEvent e(QEvent::MouseButtonPress, at, w.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
  }
  static void move(QWidget& w, QPointF at) {
    QMouseEvent e(QEvent::MouseMove, at, w.mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
  }
  static void release(QWidget& w, QPointF at) {
    QMouseEvent e(QEvent::MouseButtonRelease, at, w.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
  }

  audio::AudioEngine engine;
  QTemporaryDir docs;
  std::unique_ptr<TessalyDAWState> workspace;
};

TEST_F(TimelineWidgetsTest, TheOverviewStripJumpsWithinTheSong) {
  MacroMinimapWidget strip(*workspace, nullptr, nullptr);
  strip.resize(400, MacroMinimapWidget::kHeight);
  press(strip, {200, 12});
  EXPECT_DOUBLE_EQ(s().playheadTime, 20.0);
  move(strip, {400, 12});  // the right edge is the song's end
  EXPECT_DOUBLE_EQ(s().playheadTime, 40.0);
  move(strip, {520, 12});  // past it: clamped
  EXPECT_DOUBLE_EQ(s().playheadTime, 40.0);
  move(strip, {-30, 12});
  EXPECT_DOUBLE_EQ(s().playheadTime, 0.0);
  release(strip, {-30, 12});
}

TEST_F(TimelineWidgetsTest, TheRulerJumpsTapsToTimesAndPinsToTheirMarkers) {
  ScrollPosition scroll;
  scroll.setMetrics(400, 500);
  scroll.jumpTo(100);  // the view starts at 5 s
  const int inset = 32;
  TimelineRulerWidget ruler(*workspace, scroll, inset);
  ruler.resize(600, TimelineRulerWidget::kHeight);
  ruler.show();

  // A tap on the scale: time under the pointer, the scroll taken into account; no tooltip.
  QToolTip::hideText();
  press(ruler, {inset + 60.0, 40});
  release(ruler, {inset + 60.0, 40});
  EXPECT_DOUBLE_EQ(s().playheadTime, (100 + 60) / 20.0);
  EXPECT_TRUE(QToolTip::text().isEmpty());

  // A tap on the Chorus pin jumps to the marker.
  const double pinX = inset + 12.0 * 20.0 - 100.0;
  std::optional<QPointF> onPin;
  for (int y = 0; y < TimelineRulerWidget::kHeight && !onPin; ++y)
    if (auto m = ruler.markerAt({pinX, double(y)}); m && m->id == "mk_chorus") onPin = QPointF(pinX, y);
  ASSERT_TRUE(onPin.has_value());
  QToolTip::hideText();
  press(ruler, *onPin);
  release(ruler, *onPin);
  EXPECT_DOUBLE_EQ(s().playheadTime, 12.0);
  EXPECT_EQ(s().markers.size(), 3u);
  EXPECT_EQ(QToolTip::text(), "Chorus");  // the pin's tooltip is its marker's label

  // A long press deletes it.
  press(ruler, *onPin);
  QTest::qWait(TimelineRulerWidget::kLongPressMs + 150);
  release(ruler, *onPin);
  EXPECT_EQ(s().markers.size(), 2u);
  EXPECT_EQ(s().markers.back().id, "mk_end");
}

}  // namespace
}  // namespace tessaly
