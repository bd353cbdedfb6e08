// One timeline frame at 1920×1080 on Qt's software rasteriser, in X-Ray mode.
// Two scenes: `dense`, 5,000 labelled, contoured notes all inside one screen
// over a 200,000-point trace (the stress case), and `song`, a 5-minute song
// with 8 notes a second and a 30,000-point trace at the default zoom (what a
// user has open).
//
// FullFrame draws every layer; FirstFrame is the same with no note label
// rendered yet (the timeline's first frame); PlaybackFrame is what a playing
// frame costs while the view stands still: the playhead strips, the key strip
// and the overview strip. The frames below go through the canvas's surface
// and its cached lane, as the widget does: FollowFrame is a playing frame
// while the view follows the playhead (a scroll of under a pixel, the ruler,
// keys and strip); PanFrame a 40 px pan; ZoomFrame a zoom step, where
// everything is new.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <random>

#include "raster/Kernels.h"
#include "ui/timeline/AdvancedPianoRollPainter.h"
#include "ui/timeline/GlobalTrimPainter.h"
#include "ui/timeline/MinimapPainter.h"
#include "ui/timeline/PianoKeysPainter.h"
#include "ui/timeline/RulerGridPainter.h"
#include "ui/timeline/TimelineSurface.h"

namespace tessaly {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kRuler = 45;
constexpr int kStrip = 24;
constexpr int kKeys = 30;
constexpr double kZoomX = 50;
constexpr double kDenseZoomY = 20;
constexpr double kSongZoomY = 8;  // the workspace's default
constexpr int kMinMidi = 36;
constexpr int kMaxMidi = 84;

enum class SceneKind { dense, song };

Json noteJson(double start, double length, double midi, std::mt19937& random) {
  std::uniform_real_distribution<double> cents(-40, 40);
  Json contour = Json::array();
  for (int j = 0; j < 16; ++j) contour.push_back(cents(random));
  Json n = Json::object();
  n["start_time"] = start;
  n["end_time"] = start + length;
  n["actual_midi"] = midi;
  n["contour"] = std::move(contour);
  return n;
}

struct Scene {
  double songSeconds = 400;
  double zoomY = kDenseZoomY;
  NoteList list;
  SharedDisplayNotes notes;
  SharedNoteIndex index;
  ContourTrace trace;
  std::vector<double> bars;
  TessalyDAWStateBase workspace;

  explicit Scene(SceneKind kind = SceneKind::dense) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> cents(-40, 40);
    if (kind == SceneKind::dense) {
      std::uniform_real_distribution<double> start(0, (kWidth - kKeys) / kZoomX - 0.6);
      std::uniform_int_distribution<int> row(36, 84);
      for (int i = 0; i < 5000; ++i)
        list.push_back(NoteRecord(noteJson(start(random), 0.6, row(random) + cents(random) / 100.0, random)));
      makeTrace(200000);
    } else {
      // A sung line: 8 notes a second, each a little shorter than its slot,
      // wandering over an octave and a half around C4.
      songSeconds = 300;
      zoomY = kSongZoomY;
      std::uniform_int_distribution<int> step(-2, 2);
      int midi = 60;
      for (double t = 0; t < songSeconds; t += 0.125) {
        midi = std::clamp(midi + step(random), 50, 70);
        list.push_back(NoteRecord(noteJson(t, 0.11, midi + cents(random) / 100.0, random)));
      }
      makeTrace(30000);
    }
    notes = buildDisplayNotes(list);
    index = indexDisplayNotes(*notes);
    for (double t = 0; t < songSeconds; t += 2) bars.push_back(t);
    workspace.songDuration = songSeconds;
    for (const char* key : {"vocals", "drums", "bass", "other"}) {
      workspace.generatedStems.insert(key);
      workspace.mixerState[key].rmsEnvelope =
          std::vector<double>(static_cast<std::size_t>(songSeconds * 10), 0.3);
    }
  }

  void makeTrace(int points) {
    trace.reserve(static_cast<std::size_t>(points));
    for (int i = 0; i < points; ++i) {
      const double t = i * songSeconds / points;
      trace.push_back({t, 60 + 7 * std::sin(t * 0.7) + 0.3 * std::sin(t * 40)});
    }
  }

  QSizeF canvas(double zoomX = kZoomX) const {
    return {songSeconds * zoomX, (kMaxMidi - kMinMidi + 1) * zoomY};
  }

  PianoRollSnapshot roll(double zoomX = kZoomX) const {
    PianoRollSnapshot s;
    s.displayNotes = notes;
    s.noteIndex = index;
    s.xrayPoints = &trace;
    s.zoomX = zoomX;
    s.zoomY = zoomY;
    s.minMidi = kMinMidi;
    s.maxMidi = kMaxMidi;
    s.xrayVisible = true;
    s.barLines = bars;
    return s;
  }
};

const QSize kLane(kWidth - kKeys, kHeight - kRuler - kStrip);

void paintLane(QPainter& p, const Scene& scene, LaneCaches& caches) {
  const QRectF visible(QPointF(0, 0), QSizeF(kLane));
  AdvancedPianoRollPainter(scene.roll()).paint(p, scene.canvas(), visible, caches);
  GlobalTrimPainter({0, 9999, kZoomX}).paint(p, scene.canvas(), visible);
}

void paintKeysRulerStrip(QPainter& p, const Scene& scene, double playhead, double scrollX = 0) {
  p.save();
  p.translate(0, kRuler);
  p.setClipRect(QRect(0, 0, kKeys, kLane.height()));
  PianoKeysPainter({kMinMidi, kMaxMidi, scene.zoomY, false, playhead, scene.notes, std::nullopt, scene.index})
      .paint(p, QSizeF(kKeys, scene.canvas().height()), QRectF(0, 0, kKeys, kLane.height()));
  p.restore();
  p.save();
  p.translate(0, kHeight - kStrip);
  MinimapPainter(minimapSnapshot(scene.workspace, scrollX / kZoomX, kLane.width() / kZoomX))
      .paint(p, QSizeF(kWidth, kStrip));
  p.restore();
}

void paintRuler(QPainter& p, const Scene& scene, double scrollX, double zoomX = kZoomX) {
  p.save();
  p.translate(kKeys - scrollX, 0);
  p.setClipRect(QRectF(scrollX, 0, kLane.width(), kRuler));
  RulerGridPainter({zoomX, scene.songSeconds, nullptr, nullptr})
      .paint(p, QSizeF(scene.songSeconds * zoomX, kRuler), QRectF(scrollX, 0, kLane.width(), kRuler));
  p.restore();
}

void paintFullFrame(QImage& frame, const Scene& scene, double playhead, LaneCaches& caches) {
  frame.fill(Qt::black);
  QPainter p(&frame);
  p.save();
  p.translate(kKeys, kRuler);
  p.setClipRect(QRect(QPoint(0, 0), kLane));
  paintLane(p, scene, caches);
  p.fillRect(QRectF(std::floor(playhead * kZoomX), 0, 2, kLane.height()), QColor::fromRgba(0xCCFF5252));
  p.restore();
  paintRuler(p, scene, 0);
  paintKeysRulerStrip(p, scene, playhead);
}

void FullFrame(benchmark::State& state, SceneKind kind) {
  const Scene scene(kind);
  QImage frame(kWidth, kHeight, QImage::Format_RGB32);
  // The first frame renders every distinct label once; later frames reuse them.
  LaneCaches caches;
  paintFullFrame(frame, scene, 10, caches);
  for (auto _ : state) {
    paintFullFrame(frame, scene, 10, caches);
    benchmark::DoNotOptimize(frame.constBits());
  }
}

// The dense lane alone (bodies, labels, contours, trace) drawn with each
// kernel set the processor runs: whether the wider sets earn their keep.
void LaneByKernelSet(benchmark::State& state) {
  const std::vector<raster::KernelSet>& sets = raster::availableKernelSets();
  const auto which = static_cast<std::size_t>(state.range(0));
  if (which >= sets.size()) {
    state.SkipWithError("this processor lacks the set");
    return;
  }
  state.SetLabel(raster::kernelSetName(sets[which]));
  const Scene scene(SceneKind::dense);
  PianoRollSnapshot roll = scene.roll();
  roll.kernels = &raster::kernelsFor(sets[which]);
  const AdvancedPianoRollPainter lane(roll);
  QImage frame(kLane, QImage::Format_RGB32);
  LaneCaches caches;
  const auto paint = [&] {
    frame.fill(Qt::black);
    QPainter p(&frame);
    lane.paint(p, scene.canvas(), QRectF(QPointF(0, 0), QSizeF(kLane)), caches);
  };
  paint();  // labels rendered once
  for (auto _ : state) {
    paint();
    benchmark::DoNotOptimize(frame.constBits());
  }
}

void FirstFrame(benchmark::State& state, SceneKind kind) {
  const Scene scene(kind);
  QImage frame(kWidth, kHeight, QImage::Format_RGB32);
  for (auto _ : state) {
    LaneCaches fresh;
    paintFullFrame(frame, scene, 10, fresh);
    benchmark::DoNotOptimize(frame.constBits());
  }
}

void PlaybackFrame(benchmark::State& state, SceneKind kind) {
  const Scene scene(kind);
  QImage lane(kLane, QImage::Format_RGB32);  // the cached layers under the playhead
  lane.fill(Qt::black);
  {
    QPainter p(&lane);
    LaneCaches caches;
    paintLane(p, scene, caches);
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

// The canvas's surface, drawn as the widget draws it, with nothing to answer
// the pointer.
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

class Canvas {
 public:
  explicit Canvas(const Scene& scene) : scene_(scene), surface_(gestures_) {
    surface_.resize(kLane);
    setZoom(kZoomX);
    frame_.fill(Qt::black);
  }
  void setZoom(double zoomX) {
    zoomX_ = zoomX;
    surface_.setCanvasSize(scene_.canvas(zoomX));
    surface_.setNoteLane(scene_.roll(zoomX));
    surface_.setTrim({0, 9999, zoomX});
  }
  double maxScroll() const { return scene_.canvas(zoomX_).width() - kLane.width(); }
  // One frame with the view at `scrollX` and the playhead at `playhead` s.
  void frame(double scrollX, double playhead) {
    surface_.setScroll(QPointF(scrollX, 0));
    surface_.setPlayhead(playhead, zoomX_);
    QPainter p(&frame_);
    p.save();
    p.translate(kKeys, kRuler);
    p.setClipRect(QRect(QPoint(0, 0), kLane));
    surface_.renderFrame(p);
    p.restore();
    paintRuler(p, scene_, scrollX, zoomX_);
    paintKeysRulerStrip(p, scene_, playhead, scrollX);
    p.end();
    benchmark::DoNotOptimize(frame_.constBits());
  }

 private:
  const Scene& scene_;
  NoGestures gestures_;
  TimelineSurface surface_;
  QImage frame_{kWidth, kHeight, QImage::Format_RGB32};
  double zoomX_ = kZoomX;
};

// Playing at 60 frames a second with the playhead held at 35 % of the view,
// over the notes: from 15 s to 30 s, then again (one jump in 900 frames).
void FollowFrame(benchmark::State& state, SceneKind kind) {
  const Scene scene(kind);
  Canvas canvas(scene);
  const auto scrollFor = [](double playhead) { return playhead * kZoomX - 0.35 * kLane.width(); };
  double playhead = 15;
  canvas.frame(scrollFor(playhead), playhead);
  for (auto _ : state) {
    playhead += 1.0 / 60;
    if (playhead > 30) playhead = 15;
    canvas.frame(scrollFor(playhead), playhead);
  }
}

// A drag that moves the view 40 px each frame, to the right and back over
// the first 2,000 px (where the dense scene's notes are).
void PanFrame(benchmark::State& state, SceneKind kind) {
  const Scene scene(kind);
  Canvas canvas(scene);
  double scroll = 100;
  double step = 40;
  canvas.frame(scroll, 10);
  for (auto _ : state) {
    if (scroll + step > 2000 || scroll + step < 0) step = -step;
    scroll += step;
    canvas.frame(scroll, 10);
  }
}

// A zoom step (a wheel notch) each frame, in and out again: everything is
// drawn anew, with the labels of both levels rendered once before (the first
// visit to a zoom level is FirstFrame's cost).
void ZoomFrame(benchmark::State& state, SceneKind kind) {
  const Scene scene(kind);
  Canvas canvas(scene);
  bool in = false;
  canvas.setZoom(kZoomX * 1.2);
  canvas.frame(0, 10);
  canvas.setZoom(kZoomX);
  canvas.frame(0, 10);
  for (auto _ : state) {
    in = !in;
    canvas.setZoom(in ? kZoomX * 1.2 : kZoomX);
    canvas.frame(0, 10);
  }
}

BENCHMARK_CAPTURE(FullFrame, dense, SceneKind::dense)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FullFrame, song, SceneKind::song)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FirstFrame, dense, SceneKind::dense)->Unit(benchmark::kMillisecond);
BENCHMARK(LaneByKernelSet)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlaybackFrame, dense, SceneKind::dense)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FollowFrame, dense, SceneKind::dense)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FollowFrame, song, SceneKind::song)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PanFrame, dense, SceneKind::dense)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PanFrame, song, SceneKind::song)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ZoomFrame, dense, SceneKind::dense)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ZoomFrame, song, SceneKind::song)->Unit(benchmark::kMillisecond);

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
