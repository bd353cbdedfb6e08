// One timeline frame at 1920×1080 on Qt's software rasteriser: 5,000 visible
// notes with labels and contours and a 200,000-point X-Ray trace in X-Ray
// mode. FullFrame draws every layer; FirstFrame is the same with no note label
// rendered yet (the timeline's first frame); PlaybackFrame is what a playing
// frame costs once the note lane is cached: the playhead strips, the key
// strip and the overview strip.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <random>

#include "ui/timeline/AdvancedPianoRollPainter.h"
#include "ui/timeline/GlobalTrimPainter.h"
#include "ui/timeline/MinimapPainter.h"
#include "ui/timeline/NoteLabelCache.h"
#include "ui/timeline/PianoKeysPainter.h"
#include "ui/timeline/RulerGridPainter.h"

namespace tessaly {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kRuler = 45;
constexpr int kStrip = 24;
constexpr int kKeys = 30;
constexpr double kZoomX = 50;
constexpr double kZoomY = 20;
constexpr double kSong = 400;  // seconds

struct Scene {
  SharedDisplayNotes notes;
  ContourTrace trace;
  std::vector<double> bars;
  TessalyDAWStateBase workspace;

  Scene() {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> start(0, (kWidth - kKeys) / kZoomX - 0.6);
    std::uniform_int_distribution<int> row(36, 84);
    std::uniform_real_distribution<double> cents(-40, 40);
    NoteList list;
    for (int i = 0; i < 5000; ++i) {
      const double t = start(random);
      Json contour = Json::array();
      for (int j = 0; j < 16; ++j) contour.push_back(cents(random));
      Json n = Json::object();
      n["start_time"] = t;
      n["end_time"] = t + 0.6;
      n["actual_midi"] = row(random) + cents(random) / 100.0;
      n["contour"] = std::move(contour);
      list.push_back(NoteRecord(std::move(n)));
    }
    notes = buildDisplayNotes(list);
    trace.reserve(200000);
    for (int i = 0; i < 200000; ++i) {
      const double t = i * kSong / 200000;
      trace.push_back({t, 60 + 7 * std::sin(t * 0.7) + 0.3 * std::sin(t * 40)});
    }
    for (double t = 0; t < kSong; t += 2) bars.push_back(t);
    workspace.songDuration = kSong;
    for (const char* key : {"vocals", "drums", "bass", "other"}) {
      workspace.generatedStems.insert(key);
      workspace.mixerState[key].rmsEnvelope = std::vector<double>(static_cast<std::size_t>(kSong * 10), 0.3);
    }
  }

  PianoRollSnapshot roll() const {
    PianoRollSnapshot s;
    s.displayNotes = notes;
    s.xrayPoints = &trace;
    s.zoomX = kZoomX;
    s.zoomY = kZoomY;
    s.minMidi = 36;
    s.maxMidi = 84;
    s.xrayVisible = true;
    s.barLines = bars;
    return s;
  }
};

const QSize kLane(kWidth - kKeys, kHeight - kRuler - kStrip);

void paintLane(QPainter& p, const Scene& scene) {
  const QSizeF canvas(kSong * kZoomX, (84 - 36 + 1) * kZoomY);
  const QRectF visible(QPointF(0, 0), QSizeF(kLane));
  AdvancedPianoRollPainter(scene.roll()).paint(p, canvas, visible);
  GlobalTrimPainter({0, 9999, kZoomX}).paint(p, canvas, visible);
}

void paintKeysRulerStrip(QPainter& p, const Scene& scene, double playhead) {
  p.save();
  p.translate(0, kRuler);
  p.setClipRect(QRect(0, 0, kKeys, kLane.height()));
  PianoKeysPainter({36, 84, kZoomY, false, playhead, scene.notes, std::nullopt})
      .paint(p, QSizeF(kKeys, (84 - 36 + 1) * kZoomY), QRectF(0, 0, kKeys, kLane.height()));
  p.restore();
  p.save();
  p.translate(0, kHeight - kStrip);
  MinimapPainter(minimapSnapshot(scene.workspace, 0, kLane.width() / kZoomX))
      .paint(p, QSizeF(kWidth, kStrip));
  p.restore();
}

void paintFullFrame(QImage& frame, const Scene& scene, double playhead) {
  frame.fill(Qt::black);
  QPainter p(&frame);
  p.save();
  p.translate(kKeys, kRuler);
  p.setClipRect(QRect(QPoint(0, 0), kLane));
  paintLane(p, scene);
  p.fillRect(QRectF(std::floor(playhead * kZoomX), 0, 2, kLane.height()), QColor::fromRgba(0xCCFF5252));
  p.restore();
  p.save();
  p.translate(kKeys, 0);
  RulerGridPainter({kZoomX, kSong, nullptr, nullptr})
      .paint(p, QSizeF(kSong * kZoomX, kRuler), QRectF(0, 0, kLane.width(), kRuler));
  p.restore();
  paintKeysRulerStrip(p, scene, playhead);
}

void FullFrame(benchmark::State& state) {
  const Scene scene;
  QImage frame(kWidth, kHeight, QImage::Format_RGB32);
  // The first frame renders every distinct label once; later frames reuse them.
  paintFullFrame(frame, scene, 10);
  for (auto _ : state) {
    paintFullFrame(frame, scene, 10);
    benchmark::DoNotOptimize(frame.constBits());
  }
}

void FirstFrame(benchmark::State& state) {
  const Scene scene;
  QImage frame(kWidth, kHeight, QImage::Format_RGB32);
  for (auto _ : state) {
    NoteLabelCache::shared().clear();
    paintFullFrame(frame, scene, 10);
    benchmark::DoNotOptimize(frame.constBits());
  }
}

void PlaybackFrame(benchmark::State& state) {
  const Scene scene;
  QImage lane(kLane, QImage::Format_RGB32);  // the cached layers under the playhead
  lane.fill(Qt::black);
  {
    QPainter p(&lane);
    paintLane(p, scene);
  }
  QImage frame(kWidth, kHeight, QImage::Format_RGB32);
  frame.fill(Qt::black);
  double playhead = 10;
  for (auto _ : state) {
    const double before = std::floor(playhead * kZoomX);
    playhead += 1.0 / 60;
    const double after = std::floor(playhead * kZoomX);
    QPainter p(&frame);
    p.save();
    p.translate(kKeys, kRuler);
    QRegion strips(QRect(static_cast<int>(before) - 1, 0, 4, kLane.height()));
    strips += QRect(static_cast<int>(after) - 1, 0, 4, kLane.height());
    p.setClipRegion(strips);
    p.drawImage(QPointF(0, 0), lane);
    p.fillRect(QRectF(after, 0, 2, kLane.height()), QColor::fromRgba(0xCCFF5252));
    p.restore();
    paintKeysRulerStrip(p, scene, playhead);
    p.end();
    benchmark::DoNotOptimize(frame.constBits());
  }
}

BENCHMARK(FullFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(FirstFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(PlaybackFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessaly

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
