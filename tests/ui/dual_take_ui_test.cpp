// The take comparison on screen: its two timeline painters by pixels, the
// comparator's rules, the match summary, and the toolbar button and menu
// entry of the workstation window.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include "OfflineWorkspace.h"
#include "ScriptedDialogs.h"
#include "app/backend/BackendService.h"
#include "ui/dialogs/DualTakeDialogs.h"
#include "ui/timeline/DualTakePainters.h"
#include "ui/workspace/TessalyDAW.h"
#include "ui/workspace/ToolGroup.h"

namespace tessaly {
namespace {

// One second is 100 pixels wide and one semitone 10 pixels high, so the canvas covers 3.2 seconds
// and 26 rows downwards from pitch 72.
constexpr double kZoomX = 100.0, kZoomY = 10.0;
constexpr int kMaxMidi = 72;
const QSize kCanvas(320, 260);

// y of a pitch's row middle.
int rowY(double pitch) {
  // Pitch 60 gives (72 − 60) * 10 + 5 = 125, the middle of its row; 62 gives 105 and 58 gives 145.
  return static_cast<int>((kMaxMidi - pitch) * kZoomY + kZoomY / 2);
}

std::vector<Json> line(double from, double to, double pitch) {
  std::vector<Json> points;
  // The small tolerance keeps the last point when adding 0.02 repeatedly ends slightly above the
  // limit.
  for (double t = from; t <= to + 1e-9; t += 0.02) points.push_back({{"start_time", t}, {"pitch", pitch}});
  return points;
}

ContourTrace trace(double from, double to, double pitch) {
  ContourTrace points;
  for (double t = from; t <= to + 1e-9; t += 0.02) points.push_back({t, pitch});
  return points;
}

// Painting starts on a fully transparent image, so the alpha read from a pixel comes from the
// painter alone.
template <class Paint>
QImage render(Paint paint) {
  QImage image(kCanvas, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  paint(p);
  return image;
}

TEST(DualTakePainters, TheSecondTakeIsALineOverASoftGlow_ShiftedByItsOffset) {
  // At 100 pixels per second the line runs from x = 50 to x = 150, so 100 is its middle and 250
  // lies well past its end.
  const auto points = line(0.5, 1.5, 60.0);
  DualTakeXraySettings settings;
  const auto draw = [&](const DualTakeXraySettings& s) {
    return render([&](QPainter& p) {
      XrayDualTakePainter(points, s, kZoomX, kZoomY, kMaxMidi)
          .paint(p, QRectF(QPointF(0, 0), QSizeF(kCanvas)));
    });
  };
  const QImage image = draw(settings);
  const int y = rowY(60.0);
  const QColor onLine = image.pixelColor(100, y);
  EXPECT_EQ(onLine.red(), 255);
  EXPECT_EQ(onLine.green(), 0);
  EXPECT_NEAR(onLine.blue(), 0x7F, 2);
  // An opacity of 0.55 is about 140 of 255, and the glow underneath can only add to it.
  EXPECT_GE(onLine.alpha(), 140);  // the 0.55 line over its glow
  const int glow = qAlpha(image.pixel(100, y + 6));
  EXPECT_GT(glow, 5);    // the blurred 8 px glow reaches past the 3 px line
  EXPECT_LT(glow, 102);  // but never as strong as its own 0.4
  EXPECT_EQ(qAlpha(image.pixel(100, y + 40)), 0);
  EXPECT_EQ(qAlpha(image.pixel(250, y)), 0);

  settings.offsetSeconds = 1.0;
  const QImage shifted = draw(settings);
  EXPECT_GE(qAlpha(shifted.pixel(230, y)), 140);
  EXPECT_LT(qAlpha(shifted.pixel(130, y)), 30);  // only the glow's fringe before the moved line

  // Without points the painter must leave the canvas untouched, even with an offset set, so the
  // result equals an image nobody painted on.
  const std::vector<Json> none;
  const QImage empty = render([&](QPainter& p) {
    XrayDualTakePainter(none, settings, kZoomX, kZoomY, kMaxMidi)
        .paint(p, QRectF(QPointF(0, 0), QSizeF(kCanvas)));
  });
  EXPECT_EQ(empty, render([](QPainter&) {}));
}

TEST(DualTakePainters, IdenticalRegionsAreShadedAndTheTracesLiftThePenOverGaps) {
  const ContourTrace a = trace(0.2, 0.8, 62.0);
  // The target is joined from two pieces, leaving 0.4 to 0.6 s, or x = 40 to 60, without points.
  // The source runs through that stretch, so x = 50 must show cyan on its row and nothing on the
  // target's.
  ContourTrace b = trace(0.2, 0.4, 58.0);
  const ContourTrace later = trace(0.6, 0.8, 58.0);
  b.insert(b.end(), later.begin(), later.end());
  // The first region covers x = 100 to 150, sampled at 125 and checked to be over at 160. The
  // second starts at x = 250, so 280 would be green if a missing end meant the rest of the
  // timeline.
  const Json regions = Json::parse(R"([{"start": 1.0, "end": 1.5}, {"start": 2.5}])");
  const QImage image = render([&](QPainter& p) {
    DualXRayContourPainter(a, b, regions, kZoomX, kZoomY, kMaxMidi)
        .paint(p, QSizeF(kCanvas), QRectF(QPointF(0, 0), QSizeF(kCanvas)));
  });
  // Green at 0.25 from the top to the bottom of the region, nothing outside it
  // (a region without an end ends at 0 s and shades nothing).
  for (const int y : {1, 130, 258}) {
    const QColor green = image.pixelColor(125, y);
    EXPECT_EQ(green.alpha(), 0x40) << y;
    // The colours get a small tolerance because blending at low alpha rounds the channels.
    EXPECT_NEAR(green.red(), 0x69, 3) << y;
    EXPECT_NEAR(green.green(), 0xF0, 3) << y;
    EXPECT_NEAR(green.blue(), 0xAE, 3) << y;
  }
  EXPECT_EQ(qAlpha(image.pixel(160, 130)), 0);
  EXPECT_EQ(qAlpha(image.pixel(280, 130)), 0);
  // Source in cyan, target in magenta, both at 0.35.
  const QColor cyan = image.pixelColor(50, rowY(62.0));
  EXPECT_EQ(cyan.red(), 0);
  EXPECT_EQ(cyan.blue(), 255);
  // An opacity of 0.35 is 89 of 255, which is 0x59.
  EXPECT_NEAR(cyan.alpha(), 0x59, 3);
  const QColor magenta = image.pixelColor(30, rowY(58.0));
  EXPECT_EQ(magenta.red(), 255);
  EXPECT_EQ(magenta.green(), 0);
  EXPECT_NEAR(magenta.alpha(), 0x59, 3);
  // The target's 0.2 s gap lifts the pen: no line across it.
  EXPECT_EQ(qAlpha(image.pixel(50, rowY(58.0))), 0);
}

TEST(DualXRayComparator, ComparesOnlyTwoDifferentTracks) {
  const std::vector<AudioChannel> two{{"1", "Lead", "vocals", "vocals"},
                                      {"2", "Double", "vocals2", "vocals"}};
  // Stays empty until the callback runs, so the test can tell whether a comparison was started and
  // with which tracks in which role.
  std::optional<std::pair<std::string, std::string>> compared;
  DualXRayComparatorDialog dialog(two, [&](AudioChannel s, AudioChannel t) {
    compared = {s.label, t.label};
  });
  ASSERT_TRUE(dialog.sourceChoice() && dialog.targetChoice());
  EXPECT_EQ(dialog.sourceChoice()->currentText(), "Lead");
  EXPECT_EQ(dialog.targetChoice()->currentText(), "Double");
  EXPECT_TRUE(dialog.compareButton()->isEnabled());
  // Both choices now name Lead, and a track cannot be compared with itself.
  dialog.targetChoice()->setCurrentIndex(0);
  EXPECT_FALSE(dialog.compareButton()->isEnabled());
  // With Double as source and Lead as target the tracks differ again, which also shows that
  // swapped roles are allowed.
  dialog.sourceChoice()->setCurrentIndex(1);
  EXPECT_TRUE(dialog.compareButton()->isEnabled());
  dialog.compareButton()->click();
  ASSERT_TRUE(compared);
  EXPECT_EQ(*compared, (std::pair<std::string, std::string>{"Double", "Lead"}));

  const std::vector<AudioChannel> one{two.front()};
  // With one track there is nothing to compare, so the callback fails the test if it is ever
  // called.
  DualXRayComparatorDialog lonely(one, [&](AudioChannel, AudioChannel) { FAIL(); });
  EXPECT_FALSE(lonely.sourceChoice());
  EXPECT_FALSE(lonely.compareButton()->isEnabled());
  bool toldWhy = false;
  for (const QLabel* l : lonely.findChildren<QLabel*>())
    toldWhy = toldWhy || l->text() == "You need at least two tracks in your workspace.";
  EXPECT_TRUE(toldWhy);
}

TEST(MatchSummary, ShowsTheRowsAndTheVerdictOfTheComparison) {
  // The confidence sits just under 0.85: it is displayed rounded as 85.0%, and the verdict is
  // still the moderate one. The offset is given in seconds and shown in milliseconds, 0.25 as
  // 250.0 ms.
  MatchSummaryDialog dialog({3, "Lead", "Double", 0.8499, 0.25});
  const auto value = [&](const char* caption) {
    const auto* l = dialog.findChild<QLabel*>(caption);
    // A missing row gives an empty string, so the comparison fails with a readable message instead
    // of dereferencing null.
    return l ? l->text() : QString();
  };
  EXPECT_EQ(value("Time Shift Offset"), "250.0 ms");
  EXPECT_EQ(value("Confidence Score"), "85.0%");
  EXPECT_EQ(value("Identical Regions"), "3 matched segments");
  EXPECT_TRUE(dialog.verdictLabel()->text().startsWith("VERDICT: Moderate correlation."));
  bool comparing = false;
  for (const QLabel* l : dialog.findChildren<QLabel*>())
    comparing = comparing || l->text() == "Comparing \"Double\" against master \"Lead\"";
  EXPECT_TRUE(comparing);
}

class DualTakeWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, but TearDown still runs and can reset a window
    // that was never made.
    ASSERT_TRUE(test::startOfflineEngine(engine));
    backend = std::make_unique<BackendService>(QUrl("http://127.0.0.1:9"), "anon", docs.filePath("s.json"));
    window = std::make_unique<TessalyDAW>(
        *backend, WorkspaceServices{engine, [](const QString&, const QString&) {}, docs.path()},
        std::make_unique<test::ScriptedDialogs>());
    window->resize(1280, 800);
  }
  void TearDown() override {
    // The window holds a reference to the engine and has to go before the engine is shut down.
    window.reset();
    engine.deinit();
  }
  TessalyDAWStateBase& s() { return window->state().base; }
  // The dialog is found by its object name; null means that none is open.
  QDialog* comparator() { return window->findChild<QDialog*>("dualXrayComparator"); }

  audio::AudioEngine engine;
  QTemporaryDir docs;
  std::unique_ptr<BackendService> backend;
  std::unique_ptr<TessalyDAW> window;
};

TEST_F(DualTakeWindowTest, TheButtonTogglesTheOverlayOnlyWhenBothTracesExist) {
  QToolButton* button = window->toolGroup().dualXrayButton();
  // A project saved with the overlay on but no traces: the active trace is
  // hidden, and the button must give it back and offer the comparison.
  window->state().update([&] {
    s().channels = {{"1", "Lead", "vocals", "vocals"}, {"2", "Double", "vocals2", "vocals"}};
    s().isDualContourActive = true;
  });
  ASSERT_TRUE(button->isEnabled());
  // With no traces to show, one click does two things: it switches the overlay off and opens the
  // comparator.
  button->click();
  EXPECT_FALSE(s().isDualContourActive);
  ASSERT_TRUE(comparator());
  comparator()->close();

  window->state().update([&] {
    // A single point in each trace is enough for the button to act as a plain toggle from here on.
    s().dualTraceA = {{0.1, 60.0}};
    s().dualTraceB = {{0.1, 61.0}};
  });
  button->click();
  EXPECT_TRUE(s().isDualContourActive);
  button->click();
  EXPECT_FALSE(s().isDualContourActive);

  // Busy with a job: the button waits.
  window->state().update([&] { s().isProcessing = true; });
  EXPECT_FALSE(button->isEnabled());
}

TEST_F(DualTakeWindowTest, TheSecondTakeHasAMenuEntryWhileIdle) {
  // The entry is searched for again on each call, so each check reads the menu as it is at that
  // moment.
  const auto entry = [&]() -> QAction* {
    for (QAction* a : window->mainMenu()->actions())
      if (a->text().section(QLatin1Char('\t'), 0, 0) == "Load Second Take (Overlay)") return a;
    return nullptr;
  };
  ASSERT_TRUE(entry());
  EXPECT_TRUE(entry()->isEnabled());
  window->state().update([&] { s().isUploading = true; });
  EXPECT_FALSE(entry()->isEnabled());
}

}  // namespace
}  // namespace tessaly
