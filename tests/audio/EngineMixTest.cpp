// The engine's mixing, measured on offline renders: gain and pan, seeking,
// pausing, voices of different rates in step, handles and their slots.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>

#include "AudioFixtures.h"
#include "audio/engine/Mixer.h"

namespace tessaly::audio::test {
namespace {

// Drives the engine through offline renders and compares the returned samples with computed
// values. Each test that renders loads generated signals as sources, starts voices on them,
// changes those voices between render calls and then measures levels, peak positions or single
// frames. The order of commands and renders is the timeline: a command given after one render is
// heard in the next. EngineSeek repeats its tests with the source held in memory and streamed from
// a file, and expects the same frames from both.
TEST(EngineMix, volumeIsLinearGainAndPanKeepsPowerConstant) {
  OfflineEngine engine;
  const SourceId tone = engine.load(sine(1000, 2.0, 44100, 1, 0.5f));
  struct Case {
    float volume, pan;
  };
  // Pan 7 lies outside the range and must act like 1: left 0, right 0.5 × √2 ≈ 0.707.
  for (const Case c : {Case{1.f, 0.f}, Case{0.5f, 0.f}, Case{0.5f, -1.f}, Case{0.8f, 0.5f}, Case{1.f, 7.f}}) {
    auto voice = engine->play(tone, false, c.volume, c.pan);
    ASSERT_TRUE(voice);
    const auto out = engine.render(0.2);
    const double left = toneLevel(channel(out, 0), 1000, 44100);
    const double right = toneLevel(channel(out, 1), 1000, 44100);
    // Maps pan −1..1 to an angle of 0..π/2. At the centre √2 × cos(π/4) is 1, so both sides keep
    // the plain volume; at volume 0.5 and pan −1 the left is 0.5 × 0.5 × √2 ≈ 0.354 and the right
    // 0.
    const double theta = (std::clamp(c.pan, -1.f, 1.f) + 1) * M_PI / 4;
    EXPECT_NEAR(left, 0.5 * c.volume * std::sqrt(2.0) * std::cos(theta), 0.005) << c.volume << " " << c.pan;
    EXPECT_NEAR(right, 0.5 * c.volume * std::sqrt(2.0) * std::sin(theta), 0.005) << c.volume << " " << c.pan;
    // Constant power: the two sides together carry twice the centre's power.
    EXPECT_NEAR(left * left + right * right, 2 * 0.25 * c.volume * c.volume, 0.005);
    // Without this the voice would sound on under the next case and add to its levels.
    ASSERT_TRUE(engine->stop(*voice));
  }
}

TEST(EngineMix, volumeChangesGlideInsteadOfClicking) {
  OfflineEngine engine;
  Signal level = silence(1.0);
  std::fill(level.samples.begin(), level.samples.end(), 0.8f);  // a constant level shows every step
  auto voice = engine->play(engine.load(level));
  ASSERT_TRUE(voice);
  engine.render(0.1);
  ASSERT_TRUE(engine->setVolume(*voice, 0.f));
  ASSERT_TRUE(engine->setGlobalVolume(0.5f));
  const auto left = channel(engine.render(0.2), 0);
  double largestStep = 0;
  for (size_t i = 1; i < left.size(); ++i)
    largestStep = std::max(largestStep, std::fabs(double(left[i]) - left[i - 1]));
  EXPECT_GT(left.front(), 0.7);
  // A jump to silence would be one step of about 0.8; under this limit the fall is spread over
  // some 40 samples or more (0.8 / 0.02).
  EXPECT_LT(largestStep, 0.02);
  EXPECT_LT(std::fabs(left.back()), 1e-4);
}

enum class SourceKind { memory, streamed };

class EngineSeek : public ::testing::TestWithParam<SourceKind> {
 protected:
  // Loads the signal the way the test parameter says. The file holds float samples, so the
  // streamed source can be compared with the signal as closely as the memory one.
  SourceId load(const Signal& signal) {
    if (GetParam() == SourceKind::memory) return engine.load(signal);
    const std::string path = dir.file("source.wav");
    writeAudioFile(path, signal, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    auto source = engine->loadFile(path);
    EXPECT_TRUE(source) << source.error();
    return source ? *source : SourceId{};
  }
  TempDir dir;
  // Declared after dir, so it is destroyed first, while the folder of the streamed file still
  // exists.
  OfflineEngine engine;
};

TEST_P(EngineSeek, landsOnTheFrameAtTheNextBlock) {
  const Signal marks = ramp(3.0);
  auto voice = engine->play(load(marks), true);
  ASSERT_TRUE(voice);
  engine.render(0.05);
  for (double target : {1.5, 0.25, 2.0}) {
    ASSERT_TRUE(engine->seek(*voice, target));
    EXPECT_DOUBLE_EQ(*engine->getPosition(*voice), target) << "the new position reads at once";
    ASSERT_TRUE(engine->setPause(*voice, false));
    const auto left = channel(engine.renderFrames(512), 0);
    // 1.5 s is frame 66150; the first rendered sample must be that one, with no leftover from the
    // old position.
    const auto frame = static_cast<size_t>(std::llround(target * 44100));
    EXPECT_FLOAT_EQ(left[0], marks.samples[frame]) << target;
    EXPECT_FLOAT_EQ(left[511], marks.samples[frame + 511]) << target;
    EXPECT_NEAR(*engine->getPosition(*voice), target + 512.0 / 44100, 1e-9);
    ASSERT_TRUE(engine->setPause(*voice, true));
  }
}

TEST_P(EngineSeek, aNudgedVoiceWaitsPausedThenStartsOnItsFrame) {
  // The transport starts a voice whose offset lies after the playhead paused
  // at 0, and resumes it later sought to (playhead − offset).
  const Signal marks = ramp(2.0);
  auto voice = engine->play(load(marks), true);
  ASSERT_TRUE(voice);
  ASSERT_TRUE(engine->seek(*voice, 0.0));
  const auto waiting = engine.render(0.3);
  EXPECT_EQ(peak(channel(waiting, 0)), 0.0);
  EXPECT_EQ(*engine->getPosition(*voice), 0.0) << "a paused voice does not move";
  EXPECT_TRUE(*engine->isPaused(*voice));

  ASSERT_TRUE(engine->seek(*voice, 0.25));
  ASSERT_TRUE(engine->setPause(*voice, false));
  const auto playing = channel(engine.renderFrames(1024), 0);
  EXPECT_FLOAT_EQ(playing[0], marks.samples[11025]);
  EXPECT_FLOAT_EQ(playing[1000], marks.samples[12025]);
}

INSTANTIATE_TEST_SUITE_P(Sources, EngineSeek, ::testing::Values(SourceKind::memory, SourceKind::streamed),
                         [](const auto& info) {
                           return info.param == SourceKind::memory ? "memory" : "streamed";
                         });

TEST(EngineMix, pauseAndResumeKeepVoicesOfDifferentRatesInStep) {
  OfflineEngine engine;
  TempDir dir;
  // The same click at 1.0 s in a 22.05 kHz mono memory source and in a 48 kHz
  // stereo streamed file.
  const SourceId low = engine.load(impulse(1.0, 2.0, 22050, 1));
  const std::string path = dir.file("click48k.flac");
  writeAudioFile(path, impulse(1.0, 2.0, 48000, 2), SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
  auto high = engine->loadFile(path);
  ASSERT_TRUE(high);

  VoiceHandle left = 0, right = 0;
  {
    // Both starts go into one batch, which closes with this scope, before the render. The hard
    // left and right pans give each voice its own channel, so the clicks can be located
    // separately.
    AudioEngine::CommandBatch together(*engine);
    left = *engine->play(low, false, 1.f, -1.f);
    right = *engine->play(*high, false, 1.f, 1.f);
  }
  engine.render(0.4);
  for (VoiceHandle v : {left, right}) ASSERT_TRUE(engine->setPause(v, true));
  const auto paused = engine.render(0.3);
  EXPECT_EQ(peak(channel(paused, 0)) + peak(channel(paused, 1)), 0.0);
  EXPECT_NEAR(*engine->getPosition(left), 0.4, 1e-3);
  EXPECT_NEAR(*engine->getPosition(left), *engine->getPosition(right), 1.0 / 44100);
  {
    AudioEngine::CommandBatch together(*engine);
    for (VoiceHandle v : {left, right}) ASSERT_TRUE(engine->setPause(v, false));
  }
  const auto resumed = engine.render(1.0);
  const size_t clickLeft = peakIndex(channel(resumed, 0));
  const size_t clickRight = peakIndex(channel(resumed, 1));
  // 0.4 s was played before the pause and the paused 0.3 s does not count, so the click at 1.0 s
  // comes 0.6 s in, at frame 26460.
  EXPECT_NEAR(static_cast<double>(clickLeft), 0.6 * 44100, 2);
  EXPECT_NEAR(static_cast<double>(clickRight), static_cast<double>(clickLeft), 1);
}

TEST(EngineMix, aStoppedHandleStaysInvalidWhenItsSlotIsReused) {
  OfflineEngine engine;
  const SourceId tone = engine.load(sine(440, 1.0));
  auto first = engine->play(tone);
  ASSERT_TRUE(first);
  EXPECT_TRUE(engine->isValidVoiceHandle(*first));
  ASSERT_TRUE(engine->stop(*first));
  EXPECT_FALSE(engine->isValidVoiceHandle(*first));

  auto second = engine->play(tone, false, 0.5f);
  ASSERT_TRUE(second);
  // The slot is the same but the handle differs, so a handle carries more than its slot number,
  // and this is what lets the engine refuse the old one.
  EXPECT_EQ(voiceSlot(*second), voiceSlot(*first));
  EXPECT_NE(*second, *first);
  EXPECT_FALSE(engine->isValidVoiceHandle(*first));
  EXPECT_FALSE(engine->setVolume(*first, 1.f)) << "the old handle must not reach the new voice";
  EXPECT_FALSE(engine->stop(*first));
  // 0.5 tone amplitude × 0.5 volume; had the stale setVolume reached this voice, it would read
  // 0.5.
  EXPECT_NEAR(toneLevel(channel(engine.render(0.2), 0), 440, 44100), 0.25, 0.005);
  EXPECT_TRUE(engine->isValidVoiceHandle(*second));

  engine.render(1.0);  // past the end
  EXPECT_FALSE(engine->isValidVoiceHandle(*second));
  EXPECT_FALSE(engine->getPosition(*second));

  auto third = engine->play(tone);
  ASSERT_TRUE(third);
  // Freeing a source also ends the voice playing it: the handle turns invalid, a new play fails
  // and the output is silent.
  ASSERT_TRUE(engine->freeSource(tone));
  EXPECT_FALSE(engine->isValidVoiceHandle(*third));
  EXPECT_FALSE(engine->play(tone));
  EXPECT_EQ(peak(channel(engine.render(0.1), 0)), 0.0);
}

TEST(EngineMix, constantPowerPanIsUnityAtTheCentre) {
  const PanGains centre = constantPowerPan(0.f);
  EXPECT_FLOAT_EQ(centre.left, 1.f);
  EXPECT_FLOAT_EQ(centre.right, 1.f);
  EXPECT_NEAR(constantPowerPan(-3.f).left, std::sqrt(2.f), 1e-6);
  EXPECT_NEAR(constantPowerPan(-3.f).right, 0.f, 1e-6);
}

}  // namespace
}  // namespace tessaly::audio::test
