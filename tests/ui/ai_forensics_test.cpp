// The AI forensics dialog and its painters: the heat-map bands by pixels, the
// miniature waveform's reach, and the dialog's score colour, counts,
// highlight and playhead controls.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "core/workspace/TessalyDAWStateBase.h"
#include "ui/inspector/AiForensicsDialog.h"
#include "ui/inspector/WaveformPainter.h"
#include "ui/timeline/AiHeatmapOverlayPainter.h"

namespace tessaly {
namespace {

// Channels within 2 of `argb` (alpha blending rounds).
::testing::AssertionResult near(QRgb pixel, std::uint32_t argb) {
  const QColor a = QColor::fromRgba(pixel), b = QColor::fromRgba(argb);
  if (std::abs(a.alpha() - b.alpha()) <= 2 && std::abs(a.red() - b.red()) <= 2 &&
      std::abs(a.green() - b.green()) <= 2 && std::abs(a.blue() - b.blue()) <= 2)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << a.name(QColor::HexArgb).toStdString() << " is not " << b.name(QColor::HexArgb).toStdString();
}

QImage blank(QSize size) {
  QImage image(size, QImage::Format_ARGB32);  // pixel() reads straight alpha
  image.fill(Qt::transparent);
  return image;
}

TEST(AiHeatmapOverlayPainter, PaintsOneBandPerWindowAlongTheCanvasBottom) {
  auto map = std::make_shared<const AiHeatmap>(
      AiHeatmap{{0.0, 0.9}, {2.0, 0.5}, {4.0, 0.45}, {6.0, 0.9}, {6.0, 0.3}, {7.0, 0.1}});
  QImage image = blank({400, 100});
  {
    QPainter p(&image);
    AiHeatmapOverlayPainter(map, 50.0).paint(p, QSizeF(400, 100), QRectF(0, 0, 400, 100));
  }
  const auto at = [&](int x, int y) { return image.pixel(x, y); };
  EXPECT_TRUE(near(at(50, 89), kAiHeatEdgeColor));  // the 2 px line on top of a hot band
  EXPECT_TRUE(near(at(50, 95), kAiHeatHighColor));
  EXPECT_TRUE(near(at(150, 89), kAiHeatMediumColor));  // no line on a warm band
  EXPECT_TRUE(near(at(250, 95), kAiHeatLowColor));     // 0.45 is not above 0.45
  EXPECT_TRUE(near(at(320, 95), kAiHeatLowColor));
  EXPECT_EQ(at(50, 87), 0u);  // nothing above the bottom 12 px
  // The zero-width pair at 6 s draws nothing; the last window closes at 7 s.
  EXPECT_TRUE(near(at(349, 95), 0x3364FFDAu));
  EXPECT_EQ(at(351, 95), 0u);
}

TEST(AiHeatmapLayer, ShowsOnlyAResultWithAHeatmapAndRepaintsForANewListOrZoom) {
  TessalyDAWStateBase s;
  AiHeatmapLayer layer;
  EXPECT_FALSE(layer.isShown(s));
  s.aiDetectionResult = AiDetectionResult::fromJson(Json::parse(R"({"events": []})"));
  EXPECT_FALSE(layer.isShown(s));
  s.aiDetectionResult = AiDetectionResult::fromJson(
      Json::parse(R"({"heatmap": [{"time": 0, "score": 1}, {"time": 1, "score": 1}]})"));
  EXPECT_TRUE(layer.isShown(s));
  EXPECT_TRUE(layer.takeRepaint(s));
  EXPECT_FALSE(layer.takeRepaint(s));
  s.zoomX *= 2;
  EXPECT_TRUE(layer.takeRepaint(s));
  EXPECT_FALSE(layer.takeRepaint(s));
  s.aiDetectionResult = AiDetectionResult::fromJson(Json::parse(R"({"heatmap": [{"time": 0, "score": 1}]})"));
  EXPECT_TRUE(layer.takeRepaint(s));
}

TEST(WaveformPainter, AFullValueReachesHalfAStripBeyondEachEdgeAndMarksSitAtTheirTimes) {
  // The strip is 50 px high, drawn 50 px down a 150 px image.
  QImage image = blank({200, 150});
  {
    QPainter p(&image);
    p.translate(0, 50);
    const std::vector<Json> events{Json::parse(R"({"timestamp_sec": 5.0, "severity": "high"})")};
    WaveformPainter({0.0, 1.0}, events, 10.0, 2.5).paint(p, QSizeF(200, 50));
  }
  // Value 1 at x = 100: from 25 − 37.5 to 25 + 37.5 strip px.
  EXPECT_TRUE(near(image.pixel(100, 50 - 11), WaveformPainter::kWaveColor));
  EXPECT_TRUE(near(image.pixel(100, 50 + 61), WaveformPainter::kWaveColor));
  EXPECT_EQ(image.pixelColor(100, 50 - 14).alpha(), 0);
  // The playhead at 2.5 of 10 s, the high event at 5 s (its line covers the wave).
  EXPECT_TRUE(near(image.pixel(50, 75), WaveformPainter::kPlayheadColor));
  EXPECT_TRUE(near(image.pixel(100, 90), 0xFFFF5252u));
  // Nothing at all without a duration.
  QImage none = blank({200, 50});
  {
    QPainter p(&none);
    WaveformPainter({1.0}, {}, 0.0, 0.0).paint(p, QSizeF(200, 50));
  }
  EXPECT_EQ(none, blank({200, 50}));
}

const Json kAnswer = Json::parse(R"({
  "file_info": {"filename": "vocals_check.wav", "duration_sec": 20.0, "sample_rate": 44100},
  "summary": {"ai_probability_score": 50, "verdict": "Likely machine-processed in places"},
  "waveform": [0.1, 0.5, 0.9, 0.4],
  "events": [
    {"timestamp_sec": 4.0, "severity": "high", "metric_name": "Jump", "detail": "a", "metric_key": "pitch_slew"},
    {"timestamp_sec": 5.0, "severity": "medium", "metric_name": "Slide", "detail": "b",
     "metric_key": "formant_decoupling"},
    {"timestamp_sec": 12.0, "severity": "low", "metric_name": "Jump", "detail": "c", "metric_key": "pitch_slew"}
  ]})");

TEST(AiForensicsDialog, ShowsTheScoreCountsAndFilters) {
  AiForensicsDialog dialog(kAnswer, nullptr);
  EXPECT_EQ(dialog.scoreText(), "50.0% AI");
  EXPECT_EQ(dialog.scoreColor().rgba(), kAiScoreHighColor);
  EXPECT_EQ(dialog.flagsText(), "Flags: 3");
  EXPECT_EQ(dialog.eventsHeading(), "Flagged Forensic Events (3)");
  EXPECT_EQ(dialog.playheadText(), "Playhead: 0.00s");

  dialog.filterChip("Grid")->click();
  EXPECT_EQ(dialog.filter(), "grid_lock");
  EXPECT_EQ(dialog.eventsHeading(), "Flagged Forensic Events (0)");
  EXPECT_EQ(dialog.flagsText(), "Flags: 3");
  dialog.filterChip("Pitch")->click();
  EXPECT_EQ(dialog.shownEventCount(), 2);
  dialog.filterChip("All")->click();
  EXPECT_FALSE(dialog.filter());
  EXPECT_EQ(dialog.shownEventCount(), 3);

  Json low = kAnswer;
  low["summary"]["ai_probability_score"] = 49.9;
  EXPECT_EQ(AiForensicsDialog(low, nullptr).scoreColor().rgba(), kAiScoreLowColor);
}

TEST(AiForensicsDialog, RowsLightUpWithinASecondAndTapsMoveOnlyTheDialogPlayhead) {
  AiForensicsDialog dialog(kAnswer, nullptr);
  dialog.resize(800, 600);
  dialog.setPlayheadSec(4.99);  // 0.99 s from the first event, 0.01 s from the second
  EXPECT_TRUE(dialog.isRowHighlighted(0));
  EXPECT_TRUE(dialog.isRowHighlighted(1));
  dialog.setPlayheadSec(6.0);  // exactly 1 s past the second
  EXPECT_FALSE(dialog.isRowHighlighted(1));

  dialog.tapRow(2);
  EXPECT_EQ(dialog.playheadSec(), 12.0);
  EXPECT_TRUE(dialog.isRowHighlighted(2));
  EXPECT_EQ(dialog.slider()->value(), 6000);  // 12 of 20 s

  // A tap on the strip at three quarters of its width.
  dialog.show();
  WaveformStrip* strip = dialog.waveformStrip();
  QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(strip->width() * 3 / 4, 25));
  EXPECT_NEAR(dialog.playheadSec(), 15.0, 20.0 / strip->width());
  // The slider sets it too.
  dialog.slider()->setValue(2500);
  EXPECT_DOUBLE_EQ(dialog.playheadSec(), 5.0);
  EXPECT_EQ(dialog.playheadText(), "Playhead: 5.00s");
}

}  // namespace
}  // namespace tessaly
