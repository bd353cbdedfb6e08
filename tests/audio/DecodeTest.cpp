// Decoding: every format we read, written by libsndfile into a temporary
// folder, loaded both from memory and streamed from the file, then played.
// Damaged input must come back as an error.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fstream>
#include <random>

#include "AudioFixtures.h"

namespace tessaly::audio::test {
namespace {

struct FormatCase {
  const char* name;
  int format;
  int sampleRate;
  int channels;
  // Allowed distance of the measured tone from its amplitude of 0.5, so 0.05 accepts 0.45 to 0.55.
  double levelTolerance;  // lossy codecs shift the level a little
};

const FormatCase kFormats[] = {
    {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 0.01},
    {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 22050, 1, 0.01},
    {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2, 0.05},
    {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 1, 0.05},
    {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 32000, 2, 0.05},
};

// Runs once for each row of kFormats, with the row's name as the suffix of the test name.
class DecodeRoundTrip : public ::testing::TestWithParam<FormatCase> {};

// Plays the source for 1.3 s and checks the 440 Hz tone came through at its
// level, at the right length, resampled to 44.1 kHz.
void expectToneRoundTrip(OfflineEngine& engine, SourceId source, const FormatCase& format) {
  auto length = engine->sourceLength(source);
  ASSERT_TRUE(length) << length.error();
  // The tolerance leaves room for a codec that adds some padding around the one second of tone.
  EXPECT_NEAR(*length, 1.0, 0.06) << format.name;
  auto voice = engine->play(source);
  ASSERT_TRUE(voice) << voice.error();
  const auto out = engine.render(1.3);
  const auto left = channel(out, 0);
  // Taking the middle half second keeps the start and the end of the tone out of the measurement.
  const auto middle = slice(left, 11025, 22050);  // 0.25 .. 0.75 s
  EXPECT_NEAR(toneLevel(middle, 440, 44100), 0.5, format.levelTolerance) << format.name;
  // A tone at the wrong pitch or strong distortion would put energy elsewhere; 1000 Hz is not a
  // multiple of 440 and should stay almost empty.
  EXPECT_LT(toneLevel(middle, 1000, 44100), 0.01) << format.name;
  EXPECT_NEAR(rms(channel(out, 1)), rms(left), 0.01) << format.name;  // mono reaches both sides
  // Sample 48510 is 1.1 s at 44100 Hz, past even the longest length accepted above, and the 8000
  // samples from there still fit in the 1.3 s rendered.
  EXPECT_LT(rms(slice(left, 48510, 8000)), 0.01) << format.name;      // silent after the end (1.1 s on)
  EXPECT_FALSE(engine->isValidVoiceHandle(*voice)) << "a voice ends with its source";
}

TEST_P(DecodeRoundTrip, fromMemoryAndStreamedFromFile) {
  const FormatCase& format = GetParam();
  // Which encoders exist depends on how libsndfile was built, so a missing one skips the test and
  // does not fail it.
  if (!formatIsWritable(format.format, format.channels, format.sampleRate)) {
    GTEST_SKIP() << "this libsndfile cannot write " << format.name;
  }
  TempDir dir;
  const std::string path = dir.file(std::string("tone.") + format.name);
  writeAudioFile(path, sine(440, 1.0, format.sampleRate, format.channels), format.format);

  OfflineEngine engine;
  auto fromMemory = engine->loadMemory(format.name, readBytes(path));
  ASSERT_TRUE(fromMemory) << fromMemory.error();
  // The voice has ended when this returns, so the streamed copy below is measured on a silent
  // engine.
  expectToneRoundTrip(engine, *fromMemory, format);

  auto streamed = engine->loadFile(path);
  ASSERT_TRUE(streamed) << streamed.error();
  expectToneRoundTrip(engine, *streamed, format);
}

INSTANTIATE_TEST_SUITE_P(Formats, DecodeRoundTrip, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Decode, damagedOrUnknownDataIsAnError) {
  OfflineEngine engine;
  TempDir dir;
  // The fixed seed gives the same bytes on every run.
  std::mt19937 random(7);
  std::vector<std::uint8_t> noise(8192);
  // The values run from 1 to 200, so the byte 0xFF, with which an MPEG frame starts, cannot occur.
  for (auto& byte : noise) byte = static_cast<std::uint8_t>(random() % 200 + 1);  // no MPEG sync byte

  struct Damaged {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const auto flac = encode(sine(440, 2.0), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  const auto ogg = encode(sine(440, 2.0), SF_FORMAT_OGG | SF_FORMAT_VORBIS);
  const auto wav = encode(sine(440, 2.0), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  // The halved FLAC and Ogg keep their valid beginnings, so the format is recognised and the
  // damage shows only further in; the WAV stops before its header is complete.
  const Damaged cases[] = {
      {"random bytes", noise},
      {"flac cut in half", {flac.begin(), flac.begin() + static_cast<std::ptrdiff_t>(flac.size() / 2)}},
      {"ogg cut in half", {ogg.begin(), ogg.begin() + static_cast<std::ptrdiff_t>(ogg.size() / 2)}},
      {"wav cut inside its header", {wav.begin(), wav.begin() + 30}},
      {"empty", {}},
  };
  for (const Damaged& damaged : cases) {
    auto fromMemory = engine->loadMemory(damaged.name, damaged.bytes);
    EXPECT_FALSE(fromMemory) << damaged.name;
    if (!fromMemory) {
      // The error has to name the source, so that a user with several stems can tell which one
      // failed.
      EXPECT_NE(fromMemory.error().find(damaged.name), std::string::npos) << fromMemory.error();
    }

    const std::string path = dir.file("damaged");
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // loadFile opens the path; trunc removes the longer content of an earlier case.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(damaged.bytes.data()),
               static_cast<std::streamsize>(damaged.bytes.size()));
    EXPECT_FALSE(engine->loadFile(path)) << damaged.name;
  }
  EXPECT_FALSE(engine->loadFile(dir.file("missing.ogg")));
}

TEST(Decode, aSourceFromMemoryHoldsExactlyItsBytesWhateverItsName) {
  OfflineEngine engine;
  // Both loads use the same name but different tones, so a lookup by name would hand back the
  // first one's audio.
  auto first = engine->loadMemory("stem", encode(sine(440, 0.5), SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  auto second = engine->loadMemory("stem", encode(sine(1000, 0.5), SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);

  ASSERT_TRUE(engine->play(*second));
  // The render of 0.4 s stays inside the 0.5 s tone, so no silence lowers the measured level.
  const auto out = channel(engine.render(0.4), 0);
  EXPECT_GT(toneLevel(out, 1000, 44100), 0.4);
  EXPECT_LT(toneLevel(out, 440, 44100), 0.01);
}

TEST(Decode, everyCallBeforeInitialisationIsAnError) {
  // A bare engine is used because OfflineEngine initialises its own in the constructor.
  AudioEngine engine;
  const auto wav = encode(sine(440, 0.1), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_FALSE(engine.loadMemory("x", wav));
  EXPECT_FALSE(engine.loadFile("/tmp/x.wav"));
  EXPECT_FALSE(engine.play(SourceId{1}));
  EXPECT_FALSE(engine.setGlobalVolume(0.5f));
  EXPECT_FALSE(engine.activateGlobalFilter(FilterKind::freeverb));
  EXPECT_FALSE(engine.render(64));
  auto refused = engine.loadMemory("x", wav);
  ASSERT_FALSE(refused);
  // The bytes are a valid WAV, so the text must show that the refusal comes from the missing
  // initialisation and not from the data.
  EXPECT_NE(refused.error().find("not initialised"), std::string::npos);
}

}  // namespace
}  // namespace tessaly::audio::test
