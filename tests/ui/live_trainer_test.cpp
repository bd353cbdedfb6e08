// The live trainer: its painter by pixels, the view fed PCM through its
// capture interface (header, lit key, scroll, refusal, release) and the
// workspace swapping its body for it and back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <cmath>
#include <memory>

#include "OfflineWorkspace.h"
#include "ScriptedDialogs.h"
#include "app/backend/BackendService.h"
#include "audio/capture/PcmRing.h"
#include "core/pitch/PitchLabels.h"
#include "ui/live/LivePedagogyView.h"
#include "ui/live/LivePitchPainter.h"
#include "ui/live/LiveScrollingCanvas.h"
#include "ui/shell/MessageBar.h"
#include "ui/timeline/TimelineCanvasWidget.h"
#include "ui/workspace/TessalyDAW.h"

namespace tessaly {
namespace {

// Checks the pitch display in three layers: the painter on a bare image, the view fed by a fake
// microphone, and the workspace that opens and closes the view. Microphone shares its ring and
// release flag with the TestMic its opener creates, so a test can write sound with speak() and
// still read the flag after the view has destroyed its source. The view takes the sound in its own
// time, so a test waits on the length of pitchHistory before it looks at labels, keys or scroll.
constexpr int kRow = LiveScrollingCanvas::kRowHeight;
constexpr int kWait = 20000;  // ms: generous, for a loaded machine

// The top row is kMaxMidi and pitch falls downwards: kMaxMidi itself gives half a row, one
// semitone lower gives one and a half rows.
double rowCentre(double midi) {
  return (LiveScrollingCanvas::kMaxMidi - midi) * kRow + kRow / 2.0;
}

bool isTraceRed(QRgb c) {
  return qRed(c) > 200 && qGreen(c) < 120 && qBlue(c) < 120;
}

TEST(LivePitchPainter, DrawsTheTraceWithBreaksAtGapsOverShadedBlackKeyRows) {
  PitchHistory history;
  for (int j = 0; j < 150; ++j) history.push_back(j >= 50 && j < 100 ? std::nullopt : std::optional(60.0));
  const int width = 600;  // 4 px per entry
  QImage image(width, LiveScrollingCanvas::kGridHeight, QImage::Format_ARGB32);
  // Black makes an unpainted pixel read 0, which the check on D4's row relies on.
  image.fill(Qt::black);
  {
    QPainter p(&image);
    LivePitchPainter(LivePitchSnapshot{history}).paint(p, image.size());
  }
  const int y = static_cast<int>(rowCentre(60.0));
  // At 4 px per entry, x 100, 300 and 500 fall on entries 25, 75 and 125: before, inside and after
  // the gap of entries 50 to 99.
  EXPECT_TRUE(isTraceRed(image.pixel(100, y)));
  EXPECT_FALSE(isTraceRed(image.pixel(300, y))) << "a gap leaves a break";
  EXPECT_TRUE(isTraceRed(image.pixel(500, y)));
  EXPECT_FALSE(isTraceRed(image.pixel(100, y - kRow)));

  // Away from the trace: black-key rows are lighter than white-key rows, and
  // every row's top edge carries a faint line.
  const auto grey = [&](int midi, int dy) { return qGreen(image.pixel(300, (84 - midi) * kRow + dy)); };
  // x 300 lies in the gap, so the trace cannot colour these samples; an offset of 12 is inside the
  // row and 0 is its top edge.
  EXPECT_GT(grey(61, 12), grey(62, 12));  // C#4 over D4
  EXPECT_EQ(grey(62, 12), 0);
  EXPECT_GT(grey(62, 0), grey(62, 12));
}

// A microphone the test speaks into; it says when the view lets it go.
class TestMic : public audio::CaptureSource {
 public:
  TestMic(std::shared_ptr<audio::PcmRing> ring, std::shared_ptr<bool> released)
      : ring_(std::move(ring)), released_(std::move(released)) {}
  ~TestMic() override { *released_ = true; }
  std::string description() const override { return "test microphone"; }
  std::size_t takeCaptured(std::vector<std::uint8_t>& out) override { return ring_->readAll(out); }
  std::uint64_t droppedBytes() const override { return ring_->droppedBytes(); }

 private:
  std::shared_ptr<audio::PcmRing> ring_;
  std::shared_ptr<bool> released_;
};

// Mono 16-bit little-endian samples at 44100 Hz, 2048 to a frame, so 30 frames are 61440 samples
// or 122880 bytes, about 1.4 s.
std::vector<std::uint8_t> tonePcm(double hz, int frames) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < frames * 2048; ++i) {
    const auto v = static_cast<std::int16_t>(std::lround(9000.0 * std::sin(2.0 * M_PI * hz * i / 44100.0)));
    bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
  }
  return bytes;
}

struct Microphone {
  std::shared_ptr<audio::PcmRing> ring = std::make_shared<audio::PcmRing>(1 << 22);
  std::shared_ptr<bool> released = std::make_shared<bool>(false);
  int opened = 0;
  LivePedagogyView::CaptureOpener opener() {
    // Captures this, so the Microphone must stay in place for as long as the opener may be called.
    return [this]() -> Result<std::unique_ptr<audio::CaptureSource>> {
      ++opened;
      return std::unique_ptr<audio::CaptureSource>(std::make_unique<TestMic>(ring, released));
    };
  }
  // In uneven chunks, as a device hands them over.
  void speak(const std::vector<std::uint8_t>& bytes) {
    // The sizes run 777, 2110, 3443, 4776, 6109, 2442 and so on. The odd ones cut a 16-bit sample
    // in two, so the reader must join bytes across writes; min() shortens the last chunk.
    for (std::size_t at = 0, n = 777; at < bytes.size(); at += n, n = n % 5000 + 1333)
      ring->write(std::span(bytes).subspan(at, std::min(n, bytes.size() - at)));
  }
};

TEST(LivePedagogyView, NamesLightsAndCentresTheSungNote) {
  Microphone mic;
  int exits = 0;
  LivePedagogyView view([&] { ++exits; }, mic.opener());
  view.resize(900, 600);
  view.show();
  EXPECT_EQ(view.targetText(), "Listening...");

  mic.speak(tonePcm(440.0, 30));
  // One history entry per 2048 samples, so 30 frames must give exactly 30.
  QTRY_COMPARE_WITH_TIMEOUT(view.pitchHistory().size(), std::size_t{30}, kWait);
  EXPECT_EQ(mic.opened, 1);
  EXPECT_EQ(view.targetText(), "Target: A4");
  EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("liveTarget"))->text(), "Target: A4");

  LiveScrollingCanvas* canvas = view.canvas();
  const int viewport = canvas->viewport()->height();
  ASSERT_GT(canvas->verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(canvas->verticalScrollBar()->value(), std::lround(rowCentre(69.0) - viewport / 2.0));
  // Grabs the whole content, not the viewport, so rowCentre() gives the right y wherever the view
  // has scrolled.
  const QImage content = canvas->content()->grab().toImage();
  EXPECT_EQ(content.pixel(LiveScrollingCanvas::kKeyWidth / 4, static_cast<int>(rowCentre(69.0))),
            QColor::fromRgba(kInTuneColor).rgb())
      << "A4's key lit in tune";
  EXPECT_EQ(content.pixel(LiveScrollingCanvas::kKeyWidth / 4, static_cast<int>(rowCentre(71.0))),
            QColor(Qt::white).rgb());

  mic.speak(std::vector<std::uint8_t>(2 * 2048, 0));  // one frame of silence
  QTRY_COMPARE_WITH_TIMEOUT(view.pitchHistory().size(), std::size_t{31}, kWait);
  EXPECT_EQ(view.targetText(), "Listening...");
  EXPECT_EQ(canvas->verticalScrollBar()->value(), std::lround(rowCentre(69.0) - viewport / 2.0))
      << "the latest pitch stays centred through a gap";

  QTest::mouseClick(view.backButton(), Qt::LeftButton);
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(view.backButton()->toolTip(), "Exit Live Mode");
  // The exit callback here merely counts, so the test stops the view itself. The source must be
  // released before this returns, as the flag is read at once.
  view.stopListening();
  EXPECT_TRUE(*mic.released);
  mic.speak(tonePcm(440.0, 2));
  QCoreApplication::processEvents();
  EXPECT_EQ(view.pitchHistory().size(), 31u) << "nothing is analysed after the view stopped";
}

// Global because a Qt message handler is a plain function and cannot capture a test's locals.
QStringList consoleLines;
void keepConsoleLine(QtMsgType, const QMessageLogContext&, const QString& text) {
  consoleLines << text;
}

TEST(LivePedagogyView, ANoInputOrRefusedDeviceTakesTheDeniedPath) {
  consoleLines.clear();
  const QtMessageHandler previous = qInstallMessageHandler(keepConsoleLine);
  LivePedagogyView view(
      [] {}, [] { return Result<std::unique_ptr<audio::CaptureSource>>(Error{"no audio input device"}); });
  view.resize(900, 600);
  view.show();
  QTRY_VERIFY_WITH_TIMEOUT(view.messageBar()->isShowing(), kWait);
  qInstallMessageHandler(previous);
  // The opener's error says there is no device, yet the bar shows the permission text: the error's
  // own wording is not passed on.
  EXPECT_EQ(view.messageBar()->text(), "Microphone permission denied. Check native OS settings.");
  EXPECT_TRUE(
      consoleLines.contains(QStringLiteral("\u274C Microphone permission denied. Check native OS settings.")))
      << consoleLines.join('\n').toStdString();
  EXPECT_FALSE(view.isListening());
  EXPECT_EQ(view.targetText(), "Listening...");
  EXPECT_TRUE(view.pitchHistory().empty());
}

TEST(LivePedagogyView, TheMenuSwapsTheWorkspaceBodyForTheTrainerAndBack) {
  audio::AudioEngine engine;
  ASSERT_TRUE(test::startOfflineEngine(engine));
  QTemporaryDir docs;
  BackendService backend(QUrl("http://127.0.0.1:9"), "anon", docs.filePath("session.json"));
  {
    // The enclosing block destroys the workspace, which uses the engine, before deinit().
    TessalyDAW daw(backend, WorkspaceServices{engine, [](const QString&, const QString&) {}, docs.path()},
                   std::make_unique<test::ScriptedDialogs>());
    Microphone mic;
    daw.setCaptureOpener(mic.opener());
    daw.resize(1280, 800);
    daw.show();
    QAction* enable = nullptr;
    for (QAction* a : daw.mainMenu()->actions())
      if (a->text() == "Enable Live Pedagogy") enable = a;
    ASSERT_NE(enable, nullptr);
    ASSERT_TRUE(enable->isEnabled());
    enable->trigger();
    ASSERT_NE(daw.liveView(), nullptr);
    EXPECT_TRUE(daw.state().base.livePedagogyMode);
    EXPECT_TRUE(daw.liveView()->isVisible());
    EXPECT_FALSE(daw.timeline().isVisible());
    QToolButton* menuButton = nullptr;
    for (QToolButton* b : daw.findChildren<QToolButton*>())
      if (b->toolTip() == "Main Menu") menuButton = b;
    ASSERT_NE(menuButton, nullptr);
    EXPECT_FALSE(menuButton->isVisible()) << "no main menu while the trainer shows";
    QTRY_COMPARE_WITH_TIMEOUT(mic.opened, 1, kWait);
    // An inactive window could swallow F1 by itself, and the check that help stays off would prove
    // nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&daw));
    QTest::keyClick(daw.liveView(), Qt::Key_F1);
    EXPECT_FALSE(daw.state().base.helpModeActive) << "the hidden workspace's keys do nothing";

    // Clears itself when the view is deleted. The workspace drops its own pointer during the
    // click, while the object may last until the event loop runs, so its end is waited for further
    // down.
    QPointer<LivePedagogyView> view = daw.liveView();
    QTest::mouseClick(view->backButton(), Qt::LeftButton);
    EXPECT_FALSE(daw.state().base.livePedagogyMode);
    EXPECT_EQ(daw.liveView(), nullptr);
    EXPECT_TRUE(*mic.released) << "the microphone is let go as the trainer closes";
    EXPECT_TRUE(daw.timeline().isVisible());
    EXPECT_TRUE(menuButton->isVisible());
    // The counterpart to the F1 above: the same key works once the timeline is back.
    QTest::keyClick(&daw.timeline(), Qt::Key_F1);
    EXPECT_TRUE(daw.state().base.helpModeActive);
    QTRY_VERIFY_WITH_TIMEOUT(view.isNull(), kWait);
  }
  engine.deinit();
}

}  // namespace
}  // namespace tessaly
