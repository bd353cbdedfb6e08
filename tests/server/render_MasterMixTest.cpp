// The master mix as the engine would play it, and the export encoders
// decoded back with libsndfile.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>

#include "BackendFixture.h"
#include "audio/engine/Mixer.h"
#include "audio/filters/ChannelFilters.h"
#include "server/render/AudioExport.h"
#include "server/render/MasterMix.h"

namespace tessaly::server::test {
namespace {

// Stems and mix share this rate, so the tests can compare them frame by frame without resampling.
constexpr int kRate = 44100;

// Interleaved sines in which channel c plays (c + 1) times `hz`, so the right channel of a stereo
// take is an octave above the left and the two can be told apart.
audio::DecodedAudio tone(double hz, double seconds, int channels, double amplitude = 0.3) {
  audio::DecodedAudio take;
  take.channels = channels;
  take.sampleRate = kRate;
  const auto frames = static_cast<std::size_t>(seconds * kRate);
  for (std::size_t f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c)
      take.samples.push_back(static_cast<float>(amplitude * std::sin(2 * M_PI * hz * (c + 1) * f / kRate)));
  return take;
}

// Taken over all interleaved samples, both channels together; the input must not be empty. A sine
// of amplitude 0.3 over whole periods gives 0.3 / √2, about 0.212.
double rmsOf(const std::vector<float>& samples) {
  double sum = 0;
  for (float s : samples) sum += s * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

// The muted bass is the longer stem, so it still sets the length: 66150 frames, of which the
// vocals fill the first 44100 and the rest must be silent.
TEST(MasterMix, MutedStemDropsOutAndTheOtherKeepsItsGainAndPan) {
  const auto vocals = tone(220, 1.0, 1);
  const auto bass = tone(55, 1.5, 2);
  ChannelState vocalState;
  vocalState.volume = 0.7;
  vocalState.pan = -0.4;
  ChannelState bassState;
  bassState.isMuted = true;
  const auto mix = render::mixMaster({{"vocals", vocals}, {"bass", bass}},
                                     {{"vocals", vocalState}, {"bass", bassState}}, kRate);
  ASSERT_EQ(mix.channels, 2);
  ASSERT_EQ(mix.frames(), bass.frames());  // as long as the longest stem
  const audio::PanGains pan = audio::constantPowerPan(-0.4f);
  // Keeping the largest deviation gives one check at the end instead of two for every frame.
  double worst = 0;
  for (std::int64_t f = 0; f < mix.frames(); ++f) {
    const double in = f < vocals.frames() ? vocals.samples[f] : 0.0;
    worst = std::max(worst, std::abs(mix.samples[2 * f] - in * 0.7 * pan.left));
    worst = std::max(worst, std::abs(mix.samples[2 * f + 1] - in * 0.7 * pan.right));
  }
  EXPECT_LT(worst, 1e-6);
}

TEST(MasterMix, ACutKeepsTheFramesOfItsRangeOnly) {
  const struct {
    double start, end;
    bool cut;
    std::int64_t firstFrame, frames;
  } cases[] = {
      {0.5, 1.2, true, kRate / 2, kRate * 7 / 10},
      {0.5, 9999.0, true, kRate / 2, kRate * 3 / 2},  // an end past the song keeps the rest
      {0.0, 0.25, true, 0, kRate / 4},
      {1.2, 0.5, false, 0, kRate * 2},  // an empty range leaves the mix whole
      {3.0, 4.0, false, 0, kRate * 2},  // so does one after the end
  };
  for (const auto& c : cases) {
    // cutToRange() changes the mix in place, so each case starts from a fresh one.
    audio::DecodedAudio mix;
    mix.channels = 2;
    mix.sampleRate = kRate;
    // Each frame carries its own index, negated on the right, so the first sample left after a cut
    // tells where the cut began. From 0.5 s that is 22050, and up to 1.2 s leaves 30870 frames. A
    // float holds whole numbers of this size exactly.
    for (int f = 0; f < 2 * kRate; ++f) mix.samples.insert(mix.samples.end(), {float(f), -float(f)});
    EXPECT_EQ(render::cutToRange(mix, c.start, c.end), c.cut) << c.start;
    ASSERT_EQ(mix.frames(), c.frames) << c.start;
    EXPECT_EQ(mix.samples[0], float(c.firstFrame)) << c.start;
    EXPECT_EQ(mix.samples[1], -float(c.firstFrame)) << c.start;
  }
}

TEST(MasterMix, SoloMasterVolumeAndTheDrumBusFollowTheMixerRules) {
  // The two pitches make the stems distinguishable at frame 100, where a is about 0.002 and b
  // about −0.3.
  const auto a = tone(220, 0.5, 1), b = tone(330, 0.5, 1);
  ChannelState soloed;
  soloed.isSoloed = true;
  ChannelState halfMaster;
  halfMaster.volume = 0.5;
  // With "vocals" soloed only it is heard, at the master's half volume.
  auto mix =
      render::mixMaster({{"vocals", a}, {"bass", b}}, {{"vocals", soloed}, {"master", halfMaster}}, kRate);
  // Index 2 × 100 is the left channel of frame 100. No pan factor appears in the expected value,
  // as a stem at the default pan passes at full gain.
  EXPECT_NEAR(mix.samples[2 * 100], a.samples[100] * 0.5, 1e-6);
  // The drum bus alone is heard; with a member present it sounds only through the member.
  ChannelState drums;
  drums.volume = 0.5;
  mix = render::mixMaster({{"drums", a}}, {{"drums", drums}}, kRate);
  EXPECT_NEAR(mix.samples[2 * 100], a.samples[100] * 0.5, 1e-6);
  // The kick has no state of its own, so the 0.5 expected below is the bus volume reaching it
  // through "drums". The audio given for "drums" itself must not be added.
  mix = render::mixMaster({{"drums", a}, {"kick", b}}, {{"drums", drums}}, kRate);
  EXPECT_NEAR(mix.samples[2 * 100], b.samples[100] * 0.5, 1e-6);
}

TEST(MasterMix, EqOnAStemOrOnTheMasterCutsHighs) {
  const auto bright = tone(6000, 0.5, 1);
  ChannelState eq;
  // The 6 kHz tone lies more than three octaves above the cutoff. The limit of 0.05 below asks for
  // a drop of at least 26 dB, measured against the same mix without EQ.
  eq.plugin2 = "EQ";
  eq.eqCutoff = 0.3;  // about 560 Hz
  const double plain = rmsOf(render::mixMaster({{"vocals", bright}}, {}, kRate).samples);
  const double onStem = rmsOf(render::mixMaster({{"vocals", bright}}, {{"vocals", eq}}, kRate).samples);
  const double onMaster = rmsOf(render::mixMaster({{"vocals", bright}}, {{"master", eq}}, kRate).samples);
  EXPECT_LT(onStem, plain * 0.05);
  EXPECT_LT(onMaster, plain * 0.05);
}

TEST(MasterMix, StripsMapOntoFiltersAsTheEngineHoldsThem) {
  using audio::FilterKind;
  namespace fv = audio::freeverb_param;
  namespace cp = audio::compressor_param;
  ChannelState state;
  state.plugin1 = "Reverb";  // reverbMix 0: a stem hears 0.5, the master 0
  state.plugin3 = "Compressor";
  state.compressorThreshold = -30;
  state.compressorRatio = 20;  // the knob's top, beyond the compressor's 10:1: sent as 10:1
  state.plugin2 = "EQ";        // at the slider's top (20 kHz asked): fully open at 16 kHz
  const auto stem = audio::stemVoiceFilters(state);
  EXPECT_FLOAT_EQ(stem.paramsOf(FilterKind::freeverb)[fv::wet], 0.5f);
  EXPECT_FLOAT_EQ(stem.paramsOf(FilterKind::compressor)[cp::wet], 1.f);
  EXPECT_FLOAT_EQ(stem.paramsOf(FilterKind::compressor)[cp::threshold], -30.f);
  EXPECT_FLOAT_EQ(stem.paramsOf(FilterKind::compressor)[cp::ratio], 10.f);
  EXPECT_FLOAT_EQ(stem.paramsOf(FilterKind::biquad)[audio::biquad_param::frequency], 16000.f);
  EXPECT_FALSE(stem.isActive(FilterKind::waveShaper));  // no overdrive: switched off
  // The same state goes through the master's mapping, which treats an unset reverb mix differently
  // from a stem's but must still switch on the compressor and the EQ.
  const auto master = audio::masterBusFilters(state);
  EXPECT_FLOAT_EQ(master.paramsOf(FilterKind::freeverb)[fv::wet], 0.f);
  EXPECT_TRUE(master.isActive(FilterKind::compressor));
  EXPECT_TRUE(master.isActive(FilterKind::biquad));
  // An untouched master strip must leave no filter running.
  EXPECT_EQ(audio::masterBusFilters(ChannelState{}).activeCount, 0);
}

TEST(AudioExport, EveryFormatDecodesBackWithItsLength) {
  TempDir dir;
  const auto take = tone(440, 1.0, 2);
  // `codecFrame` is the allowed difference in length, in frames: the lossy codecs work in whole
  // blocks, 1152 samples for MP3 and 960 for Opus, which is 20 ms at 48 kHz. Opus comes back at 48
  // kHz, so its second of audio counts 48000 frames although the take has 44100.
  const struct {
    const char* format;
    int rate;
    int codecFrame;
    int subtype;
  } cases[] = {{"wav", 44100, 1, SF_FORMAT_PCM_24},
               {"flac", 44100, 1, SF_FORMAT_PCM_24},
               {"mp3", 44100, 1152, SF_FORMAT_MPEG_LAYER_III},
               {"opus", 48000, 960, SF_FORMAT_OPUS}};
  for (const auto& c : cases) {
    const auto format = render::exportFormat(c.format);
    ASSERT_TRUE(format) << c.format;
    const auto path = dir.path() / (std::string("master.") + format->extension);
    const auto written = render::writeExport(path, take, *format);
    ASSERT_TRUE(written) << c.format << ": " << written.error();
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << c.format << ": " << sf_strerror(nullptr);
    std::vector<float> decoded(static_cast<std::size_t>(info.frames * info.channels));
    // The length check uses the number of frames actually decoded, not the one the header
    // announces. A short read would also leave zeros at the end of `decoded` and lower its RMS.
    const sf_count_t read = sf_readf_float(file, decoded.data(), info.frames);
    sf_close(file);
    EXPECT_EQ(info.samplerate, c.rate) << c.format;
    EXPECT_EQ(info.channels, 2) << c.format;
    // The mask drops the container type and keeps the sample encoding.
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.subtype) << c.format;
    EXPECT_NEAR(static_cast<double>(read), c.rate * 1.0, c.codecFrame) << c.format;
    // Lossy codecs alter single samples, so the level is compared instead of the waveform.
    EXPECT_NEAR(rmsOf(decoded), rmsOf(take.samples), 0.02) << c.format;
  }
  // Constant 320 kbit/s: one second is about 40 kB.
  EXPECT_NEAR(static_cast<double>(std::filesystem::file_size(dir.path() / "master.mp3")), 40000.0, 3000.0);
  // An unknown name gives no format at all, not a default one.
  EXPECT_FALSE(render::exportFormat("aiff"));
}

}  // namespace
}  // namespace tessaly::server::test
