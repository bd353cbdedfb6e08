// Each filter does its job, measured on the rendered output, wherever it
// sits (source, one voice, output bus); refused values keep the old one.

#include <gtest/gtest.h>

#include <cmath>

#include "AudioFixtures.h"
#include "audio/filters/FilterParams.h"

namespace tessaly::audio::test {
namespace {

// Runs test signals through a low-pass, a reverb, a compressor and a wave shaper, and measures
// what comes out. PlacedFilter starts a paused voice, activates the filter on the source or the
// bus, sends parameter changes to the chosen place, and on play resumes the voice and returns the
// left channel. The Filters tests repeat this for the three placements, so the same limits must
// hold in each. The FilterParameters tests call the engine directly to check refused values, the
// independence of voices and the activation flags.
enum class Placement { source, voice, bus };

// Puts `kind` with the given parameters where the case says, over one voice
// of `source`.
class PlacedFilter {
 public:
  // The voice starts paused so that filter and parameters are in place before its first sample.
  // The voice placement also activates the filter on the source; it differs only in setting the
  // parameters on the voice alone.
  PlacedFilter(OfflineEngine& engine, Placement placement, SourceId source, FilterKind kind)
      : engine_(engine), placement_(placement), source_(source), kind_(kind) {
    voice_ = *engine->play(source, true);
    if (placement == Placement::bus) {
      EXPECT_TRUE(engine->activateGlobalFilter(kind));
    } else {
      EXPECT_TRUE(engine->activateSourceFilter(source, kind));
    }
  }
  // The outer result fails when the call itself is wrong, such as a parameter number the filter
  // lacks; the bool inside is false when the value was refused and the old one kept.
  Result<bool> set(int parameter, float value) {
    switch (placement_) {
      case Placement::source:
        return engine_->setSourceFilterParameter(source_, kind_, parameter, value);
      case Placement::voice:
        return engine_->setVoiceFilterParameter(voice_, kind_, parameter, value);
      case Placement::bus:
        return engine_->setGlobalFilterParameter(kind_, parameter, value);
    }
    return Error{"unreachable"};
  }
  // Later calls carry on where the last render stopped, which lets a test change a parameter in
  // the middle of a sound.
  std::vector<float> play(double seconds) {
    EXPECT_TRUE(engine_->setPause(voice_, false));
    return channel(engine_.render(seconds), 0);
  }

 private:
  OfflineEngine& engine_;
  Placement placement_;
  SourceId source_;
  FilterKind kind_;
  VoiceHandle voice_ = 0;
};

class Filters : public ::testing::TestWithParam<Placement> {
 protected:
  OfflineEngine engine;
};

TEST_P(Filters, lowPassCutsAboveItsFrequencyAndRefusesOutOfRangeValues) {
  const SourceId source = engine.load(mix(sine(200, 1.0), sine(6400, 1.0)));
  PlacedFilter filter(engine, GetParam(), source, FilterKind::biquad);
  ASSERT_TRUE(*filter.set(biquad_param::type, 0));
  ASSERT_TRUE(*filter.set(biquad_param::resonance, 0.707f));
  ASSERT_TRUE(*filter.set(biquad_param::frequency, 800));

  // 16000 Hz is the top of the range; 20000 would open the filter if taken.
  auto refused = filter.set(biquad_param::frequency, 20000);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
  ASSERT_EQ(engine.warnings.size(), 1u);
  EXPECT_NE(engine.warnings[0].find("20000"), std::string::npos);

  const auto out = slice(filter.play(0.5), 4410, 8820);
  EXPECT_NEAR(toneLevel(out, 200, 44100), 0.5, 0.03) << "two octaves below: passes";
  EXPECT_LT(decibels(toneLevel(out, 6400, 44100) / 0.5), -33) << "three octaves above: 12 dB per octave";
}

TEST_P(Filters, reverbLeavesATailAfterTheSoundStops) {
  // The source runs on as silence after the 0.2 s tone, so the voice keeps playing and what is
  // heard later can only come from the reverb.
  Signal burst = silence(1.5);
  const Signal tone = sine(500, 0.2);
  std::copy(tone.samples.begin(), tone.samples.end(), burst.samples.begin());
  PlacedFilter filter(engine, GetParam(), engine.load(burst), FilterKind::freeverb);
  ASSERT_TRUE(*filter.set(freeverb_param::wet, 0.5f));
  ASSERT_TRUE(*filter.set(freeverb_param::roomSize, 0.8f));
  const auto out = filter.play(1.5);
  const double tail = rms(slice(out, 13230, 4410));  // 0.3 .. 0.4 s, 0.1 s after the burst
  EXPECT_GT(tail, 0.01);
  EXPECT_LT(rms(slice(out, 60000, 4410)), tail) << "and the tail decays";
}

TEST_P(Filters, compressorTurnsDownLoudSignalsOnly) {
  Signal loudThenQuiet = sine(300, 1.0, 44100, 1, 0.9f);
  const Signal quiet = sine(300, 1.0, 44100, 1, 0.003f);  // about −50 dBFS
  loudThenQuiet.samples.insert(loudThenQuiet.samples.end(), quiet.samples.begin(), quiet.samples.end());
  PlacedFilter filter(engine, GetParam(), engine.load(loudThenQuiet), FilterKind::compressor);
  ASSERT_TRUE(*filter.set(compressor_param::threshold, -30));
  ASSERT_TRUE(*filter.set(compressor_param::ratio, 10));
  ASSERT_FALSE(*filter.set(compressor_param::ratio, 10.5f)) << "above the range";
  const auto out = filter.play(2.0);
  const double loud = toneLevel(slice(out, 22050, 8820), 300, 44100);
  // 0.9 is about −0.9 dBFS, 29.1 dB over −30; at ratio 10 nine tenths of that, some 26 dB, is
  // taken off.
  EXPECT_LT(decibels(loud / 0.9), -20) << "about 0.9 × (1 − 1/10) of 29 dB over the threshold";
  // Starts at 1.5 s, half a second after the drop, so that the gain has time to recover.
  EXPECT_NEAR(toneLevel(slice(out, 66150, 8820), 300, 44100), 0.003, 0.0005) << "below the threshold";
}

TEST_P(Filters, waveShaperAddsHarmonics) {
  PlacedFilter filter(engine, GetParam(), engine.load(sine(441, 1.0, 44100, 1, 0.8f)),
                      FilterKind::waveShaper);
  const auto clean = slice(filter.play(0.2), 2205, 4410);
  EXPECT_LT(decibels(toneLevel(clean, 1323, 44100) / 0.8), -80) << "amount 0 leaves a sine pure";
  ASSERT_TRUE(*filter.set(waveshaper_param::amount, 0.8f));
  // 1323 Hz is the third harmonic of 441. The 2205 skipped samples keep the moment of the change
  // out of the measurement.
  const auto shaped = slice(filter.play(0.3), 2205, 8820);
  EXPECT_GT(decibels(toneLevel(shaped, 1323, 44100) / toneLevel(shaped, 441, 44100)), -25);
}

INSTANTIATE_TEST_SUITE_P(Placements, Filters,
                         ::testing::Values(Placement::source, Placement::voice, Placement::bus),
                         [](const auto& info) {
                           return info.param == Placement::source  ? "source"
                                  : info.param == Placement::voice ? "voice"
                                                                   : "bus";
                         });

TEST(FilterParameters, outOfRangeValuesKeepThePreviousValue) {
  OfflineEngine engine;
  const SourceId source = engine.load(sine(440, 0.1));
  struct Case {
    FilterKind kind;
    int parameter;
    float accepted, refused;
  };
  // The pairs probe the limits of the ranges, such as 16000 taken and 16001 refused. NaN is
  // included because every ordered comparison with it is false, so a test for too small or too
  // large alone would let it pass.
  const Case cases[] = {
      {FilterKind::freeverb, freeverb_param::wet, 0.3f, 1.5f},
      {FilterKind::freeverb, freeverb_param::roomSize, 0.9f, -0.1f},
      {FilterKind::biquad, biquad_param::type, 2.f, 3.f},
      {FilterKind::biquad, biquad_param::frequency, 16000.f, 16001.f},
      {FilterKind::biquad, biquad_param::resonance, 0.1f, 0.05f},
      {FilterKind::waveShaper, waveshaper_param::amount, -1.f, -1.2f},
      {FilterKind::compressor, compressor_param::threshold, -80.f, 3.f},
      {FilterKind::compressor, compressor_param::ratio, 10.f, 11.f},
      {FilterKind::compressor, compressor_param::wet, 1.f, std::nanf("")},
  };
  for (const Case& c : cases) {
    // No filter is activated here, so parameters must be kept for inactive filters too.
    ASSERT_TRUE(*engine->setSourceFilterParameter(source, c.kind, c.parameter, c.accepted));
    EXPECT_FALSE(*engine->setSourceFilterParameter(source, c.kind, c.parameter, c.refused));
    EXPECT_EQ(*engine->sourceFilterParameter(source, c.kind, c.parameter), c.accepted) << filterName(c.kind);
    ASSERT_TRUE(*engine->setGlobalFilterParameter(c.kind, c.parameter, c.accepted));
    EXPECT_FALSE(*engine->setGlobalFilterParameter(c.kind, c.parameter, c.refused));
    EXPECT_EQ(*engine->globalFilterParameter(c.kind, c.parameter), c.accepted) << filterName(c.kind);
  }
  // Nine cases refused on the source and on the bus make 18 warnings; accepted values add none.
  EXPECT_EQ(engine.warnings.size(), 2 * std::size(cases));
  EXPECT_FALSE(engine->setSourceFilterParameter(source, FilterKind::waveShaper, 5, 0.f))
      << "no such parameter";
}

TEST(FilterParameters, aVoiceParameterLeavesTheSourcesOtherVoicesAlone) {
  OfflineEngine engine;
  const SourceId source = engine.load(sine(6400, 1.0));
  ASSERT_TRUE(engine->activateSourceFilter(source, FilterKind::biquad));
  // 6400 Hz is about 3.7 octaves above 500, some 44 dB down, so the left voice falls from 0.707 to
  // about 0.004.
  ASSERT_TRUE(*engine->setSourceFilterParameter(source, FilterKind::biquad, biquad_param::frequency, 500));
  auto left = engine->play(source, false, 1.f, -1.f);
  auto right = engine->play(source, false, 1.f, 1.f);
  // Wet 0 passes the dry signal, so the right voice keeps its full 0.5 × √2 while the left stays
  // filtered.
  ASSERT_TRUE(*engine->setVoiceFilterParameter(*right, FilterKind::biquad, biquad_param::wet, 0.f));
  const auto out = engine.render(0.3);
  EXPECT_LT(toneLevel(slice(channel(out, 0), 4410, 4410), 6400, 44100), 0.01);
  EXPECT_NEAR(toneLevel(slice(channel(out, 1), 4410, 4410), 6400, 44100), 0.5 * std::sqrt(2.0), 0.02);
}

TEST(FilterParameters, activationIsReportedPerSourceAndBus) {
  OfflineEngine engine;
  const SourceId a = engine.load(sine(440, 0.1));
  // The same signal under a second id, to show that the flag belongs to one source and not to its
  // content.
  const SourceId b = engine.load(sine(440, 0.1));
  ASSERT_TRUE(engine->activateSourceFilter(a, FilterKind::waveShaper));
  EXPECT_TRUE(*engine->isSourceFilterActive(a, FilterKind::waveShaper));
  EXPECT_FALSE(*engine->isSourceFilterActive(b, FilterKind::waveShaper));
  EXPECT_FALSE(*engine->isGlobalFilterActive(FilterKind::waveShaper));
  ASSERT_TRUE(engine->deactivateSourceFilter(a, FilterKind::waveShaper));
  EXPECT_FALSE(*engine->isSourceFilterActive(a, FilterKind::waveShaper));
  ASSERT_TRUE(engine->activateGlobalFilter(FilterKind::compressor));
  EXPECT_TRUE(*engine->isGlobalFilterActive(FilterKind::compressor));
}

}  // namespace
}  // namespace tessaly::audio::test
