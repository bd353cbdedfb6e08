// The drums are heard after a full-mix analysis by the real tessaly-server:
// the drum stem is played through the pieces of the kit, each with a voice
// of its own under the drum bus fader, so the engine's output carries the
// drum stem's hits where the stem has them.

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QTemporaryDir>
#include <cmath>
#include <random>

#include "LocalServer.h"
#include "OfflineWorkspace.h"
#include "ScriptedDialogs.h"
#include "app/api/DawApiService.h"
#include "app/workspace/DawAudioController.h"
#include "app/workspace/TessalyDAWState.h"
#include "audio/decode/AudioDecoder.h"
#include "audio/wav/WavWriter.h"

#ifdef TESSALY_SERVER_BIN

namespace tessaly {
namespace {

using namespace std::chrono_literals;

constexpr int kRate = audio::kWavSampleRate;
constexpr double kSongSeconds = 3.0;
constexpr double kWindowSeconds = 0.05;

// A sung line over a bass note, with a kick on each second, a snare between
// and hats on every quarter second.
QByteArray songWithDrums() {
  const auto length = static_cast<std::size_t>(kSongSeconds * kRate);
  std::vector<float> song(length, 0.0f);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> white(-1.0f, 1.0f);
  float previous = 0.0f;
  for (std::size_t i = 0; i < length; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double sung = t < 1.4 ? 440.0 : 523.25;
    double v = 0.0;
    for (int h = 1; h <= 4; ++h) v += 0.2 * std::sin(2 * M_PI * sung * h * t) / h;
    v += 0.2 * std::sin(2 * M_PI * 55.0 * t);
    const double sinceKick = std::fmod(t, 1.0), sinceSnare = std::fmod(t + 0.5, 1.0),
                 sinceHat = std::fmod(t, 0.25);
    const float noise = white(random), bright = noise - previous;  // differenced: the highs
    previous = noise;
    v += 0.8 * std::exp(-sinceKick * 30) * std::sin(2 * M_PI * 60.0 * sinceKick);
    v += 0.4 * std::exp(-sinceSnare / 0.06) * noise;
    v += 0.15 * std::exp(-sinceHat / 0.02) * bright;
    song[i] = static_cast<float>(v);
  }
  const auto bytes = audio::encodeWav(song);
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// RMS of every window of the channels' mean; `interleaved` holds `channels`.
std::vector<double> windowLevels(const std::vector<float>& interleaved, int channels) {
  const auto window = static_cast<std::size_t>(kWindowSeconds * kRate);
  const std::size_t frames = interleaved.size() / static_cast<std::size_t>(channels);
  std::vector<double> levels;
  for (std::size_t from = 0; from + window <= frames; from += window) {
    double sum = 0.0;
    for (std::size_t i = from; i < from + window; ++i) {
      double mean = 0.0;
      for (int c = 0; c < channels; ++c) mean += interleaved[i * channels + c];
      mean /= channels;
      sum += mean * mean;
    }
    levels.push_back(std::sqrt(sum / static_cast<double>(window)));
  }
  return levels;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  double ma = 0, mb = 0;
  for (std::size_t i = 0; i < n; ++i) ma += a[i] / n, mb += b[i] / n;
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// The real server separates and tracks the audio: on a loaded machine, and
// several times slower under the sanitizers, that can take minutes. The cap
// only bounds a hang.
bool eventually(const std::function<bool()>& condition, int ms = 240000) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (condition()) return true;
    QCoro::waitFor(QCoro::sleepFor(20ms));
  }
  return condition();
}

class DrumKitFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    ASSERT_TRUE(test::startOfflineEngine(engine));
    WorkspaceTiming timing;
    timing.pollIntervalMs = 100;
    workspace = std::make_unique<TessalyDAWState>(WorkspaceServices{
        engine, [](const QString&, const QString&) {}, docs.path(), server.url(), {}, timing});
  }
  void TearDown() override {
    workspace.reset();
    engine.deinit();
  }

  // The engine's output over the song, played from its start (stopping just
  // short of its end, so every voice lives on for the next render).
  std::vector<float> renderSong() {
    workspace->jumpToTimelinePosition(0.0);
    QCoro::waitFor(workspace->_toggleMasterTransport());
    EXPECT_TRUE(workspace->base.isPlaying);
    std::vector<float> out;
    const auto frames = static_cast<int>((kSongSeconds - 0.1) * kRate);
    for (int done = 0; done < frames; done += 4096) {
      const auto block = engine.render(std::min(4096, frames - done));
      EXPECT_TRUE(block.ok());
      if (!block.ok()) break;
      out.insert(out.end(), block->begin(), block->end());
    }
    QCoro::waitFor(workspace->_toggleMasterTransport());
    return out;
  }

  test::LocalServer server;
  audio::AudioEngine engine;
  QTemporaryDir docs;
  test::ScriptedDialogs dialogs;
  std::unique_ptr<TessalyDAWState> workspace;
};

TEST_F(DrumKitFlowTest, AfterAMixAnalysisTheDrumsAreHeardThroughTheKitUnderTheBusFader) {
  DawApiService api(*workspace, dialogs);
  TessalyDAWStateBase& s = workspace->base;
  dialogs.file = PickedFile{"song.wav", "", songWithDrums()};
  dialogs.uploadType = UploadTypeAnswer{"mix", "vocals"};
  QCoro::waitFor(api.loadFileAndAnalyze());
  ASSERT_TRUE(eventually([&] { return !s.isProcessing; }));
  ASSERT_TRUE(s.generatedStems.contains("drums"));
  for (const char* piece : {"kick", "snare", "hihat", "toms", "cymbals"}) {
    EXPECT_TRUE(s.generatedStems.contains(piece)) << piece;
    ASSERT_TRUE(s.stemHandles.contains(piece)) << piece;
    EXPECT_TRUE(engine.isValidVoiceHandle(*s.stemHandles.find(piece))) << piece;
  }

  // The drum stem as the server made it, the reference for what is heard.
  ASSERT_TRUE(s.cachedStemPaths.contains("drums"));
  const auto drums = audio::decodeFile(*s.cachedStemPaths.find("drums"), kRate);
  ASSERT_TRUE(drums.ok()) << drums.error();
  const auto drumLevels = windowLevels(drums->samples, drums->channels);

  // Only the drums: the bus soloed lets its pieces through.
  workspace->update([&] { s.soloedStems.insert("drums"); });
  workspace->audio().refreshAllVolumes();
  const auto heard = windowLevels(renderSong(), 2);
  ASSERT_GE(heard.size() + 3, drumLevels.size());  // all but the last tenth of a second
  EXPECT_GT(correlation(heard, drumLevels), 0.9);
  // Loud where the stem is loud: the least-squares gain from stem to output.
  double cross = 0, own = 0;
  for (std::size_t i = 0; i < std::min(heard.size(), drumLevels.size()); ++i) {
    cross += heard[i] * drumLevels[i];
    own += drumLevels[i] * drumLevels[i];
  }
  ASSERT_GT(own, 0.0);
  EXPECT_GT(cross / own, 0.5);
  EXPECT_LT(cross / own, 1.5);

  // The bus fader scales every piece.
  workspace->update([&] { s.getChannelState("drums").volume = 0.5; });
  workspace->audio().refreshAllVolumes();
  const auto halved = windowLevels(renderSong(), 2);
  double full = 0, half = 0;
  for (std::size_t i = 0; i < std::min(heard.size(), halved.size()); ++i)
    full += heard[i] * heard[i], half += halved[i] * halved[i];
  EXPECT_NEAR(std::sqrt(half / full), 0.5, 0.05);
}

}  // namespace
}  // namespace tessaly

#endif
