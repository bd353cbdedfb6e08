// The real outputs: the sound card through PortAudio (pointed at ALSA's null
// plugin, so it runs anywhere) and the null device used when there is no
// sound card.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "AudioFixtures.h"

namespace tessaly::audio::test {
namespace {

using namespace std::chrono_literals;

struct LogLines {
  std::vector<std::string> info, problems;
};

void collectLog(AudioEngine& engine, LogLines& lines) {
  engine.setLogSink([&lines](LogLevel level, const std::string& text) {
    (level == LogLevel::info ? lines.info : lines.problems).push_back(text);
  });
}

// Waits up to `limit` for the voice to get past `seconds` (or to end).
bool advancesPast(AudioEngine& engine, VoiceHandle voice, double seconds, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto position = engine.getPosition(voice);
    if (!position || *position > seconds) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(Devices, withoutASoundCardTheEngineStartsQuietlyAndSaysWhichOutputItUses) {
  AudioEngine engine;
  LogLines log;
  collectLog(engine, log);
  ::testing::internal::CaptureStderr();
  auto started = engine.init();
  const std::string console = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(console, "") << "nothing from ALSA, JACK or PortAudio on the console";
  ASSERT_EQ(log.info.size(), 1u);
  EXPECT_TRUE(log.problems.empty());
  EXPECT_NE(log.info[0].find(engine.outputDescription()), std::string::npos);
  EXPECT_FALSE(engine.render(64)) << "offline rendering only without a device";
}

TEST(Devices, theNullDeviceAdvancesVoicesInRealTime) {
  AudioEngine engine;
  LogLines log;
  collectLog(engine, log);
  EngineOptions options;
  options.output = EngineOptions::Output::nullDevice;
  ASSERT_TRUE(engine.init(options));
  EXPECT_NE(log.info.at(0).find("null device"), std::string::npos);

  auto source = engine.loadMemory("tone", encode(sine(440, 5.0), SF_FORMAT_WAV | SF_FORMAT_FLOAT));
  ASSERT_TRUE(source);
  auto voice = engine.play(*source);
  ASSERT_TRUE(voice);
  const auto begin = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(300ms);
  const double position = *engine.getPosition(*voice);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // Real-time pace within a few blocks either way, with room for a busy machine.
  EXPECT_GT(position, 0.1);
  EXPECT_LT(position, elapsed + 0.1);
  engine.deinit();
  EXPECT_FALSE(engine.isInitialised());
}

TEST(Devices, portAudioPlaysThroughALSAsNullPlugin) {
  TempDir dir;
  const std::string config = dir.file("asound.conf");
  std::ofstream(config) << "pcm.!default {\n  type null\n}\n";
  ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);

  AudioEngine engine;
  LogLines log;
  collectLog(engine, log);
  ::testing::internal::CaptureStderr();
  auto started = engine.init();
  const std::string console = ::testing::internal::GetCapturedStderr();
  ::unsetenv("ALSA_CONFIG_PATH");
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(console, "");
  ASSERT_EQ(log.info.size(), 1u);
  EXPECT_NE(log.info[0].find("ALSA"), std::string::npos) << log.info[0];
  EXPECT_EQ(log.info[0].find("null device"), std::string::npos) << log.info[0];

  auto source = engine.loadMemory("tone", encode(sine(440, 30.0), SF_FORMAT_WAV | SF_FORMAT_FLOAT));
  ASSERT_TRUE(source);
  auto voice = engine.play(*source);
  ASSERT_TRUE(voice);
  // The null plugin takes data as fast as it is given, so this is quick.
  EXPECT_TRUE(advancesPast(engine, *voice, 0.5, 5000ms));
  engine.deinit();
}

}  // namespace
}  // namespace tessaly::audio::test
