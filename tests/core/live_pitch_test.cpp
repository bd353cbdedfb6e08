/*
 * Tests live pitch detection from raw bytes up to the displayed history, using synthetic tones
 * whose true pitch is known. The tracker joins 16-bit PCM chunks into one stream, cuts it into
 * whole frames and hands each to a detector. A detection then passes the acceptance limits and a
 * jump check, and ends up in the history as a MIDI number or a gap. Some tests replace the
 * detector with a lambda or call handleDetection directly, so that each stage can be checked
 * without the ones before it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/pitch/LivePitchTracker.h"
#include "core/pitch/PitchLabels.h"
#include "core/pitch/Yin.h"

namespace tessaly {
namespace {

constexpr double kRate = LivePitchRules::kSampleRate;
constexpr int kFrame = LivePitchRules::kFrameSize;

// A voice-like tone: a fundamental and four weaker harmonics.
std::vector<float> tone(double hz, std::size_t samples, double amplitude = 0.3) {
  std::vector<float> out(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    double v = 0.0;
    for (int h = 1; h <= 5; ++h) v += std::sin(2.0 * M_PI * hz * h * static_cast<double>(i) / kRate) / h;
    // The weights 1 + 1/2 + 1/3 + 1/4 + 1/5 add up to about 2.28, so at the default amplitude the
    // peak stays below 0.3 * 2.28 / 2 = 0.35, and pcm16 has nothing to clip.
    out[i] = static_cast<float>(amplitude * v / 2.0);
  }
  return out;
}

std::vector<std::uint8_t> pcm16(const std::vector<float>& samples) {
  std::vector<std::uint8_t> bytes;
  for (const float s : samples) {
    // Clamping comes before the scaling so that the rounded value fits 16 bits. The bytes follow
    // low first, the order in which the tracker reads them.
    const auto v = static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0));
    bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>((static_cast<std::uint16_t>(v) >> 8) & 0xFF));
  }
  return bytes;
}

// Signed distance from the true pitch; 100 cents are a semitone, so the 5 allowed below are a
// twentieth of one.
double cents(double hz, double truth) {
  return 1200.0 * std::log2(hz / truth);
}

TEST(Yin, FindsTonesAcrossTheSungRange) {
  YinDetector yin;
  for (const double hz : {65.0, 98.0, 146.8, 220.0, 440.0, 523.25, 880.0, 1046.5}) {
    SCOPED_TRACE(hz);
    const YinResult r = yin.detect(tone(hz, kFrame));
    EXPECT_TRUE(r.pitched);
    EXPECT_GT(r.probability, 0.8);
    EXPECT_NEAR(cents(r.pitchHz, hz), 0.0, 5.0);
  }
}

TEST(Yin, NoiseAndSilenceAreNotPitched) {
  YinDetector yin;
  // A fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::normal_distribution<float> gauss(0.0f, 0.2f);
  std::vector<float> noise(kFrame);
  for (float& s : noise) s = gauss(random);
  EXPECT_FALSE(yin.detect(noise).pitched);
  EXPECT_FALSE(yin.detect(std::vector<float>(kFrame, 0.0f)).pitched);
}

TEST(LivePitchTracker, SilenceAddsAGapPerFrameAndKeepsTheRest) {
  LivePitchTracker tracker;
  // Two zero bytes per sample, for three frames and 100 samples more. The return value counts the
  // frames processed, and the remainder waits for the next chunk.
  EXPECT_EQ(tracker.handleChunk(std::vector<std::uint8_t>(2 * (3 * kFrame + 100), 0)), 3);
  EXPECT_EQ(tracker.history(), PitchHistory(3, std::nullopt));
  EXPECT_EQ(tracker.pendingSamples(), 100u);
  EXPECT_FALSE(tracker.latestPitch());
}

TEST(LivePitchTracker, ASteady440ToneFillsTheHistoryWithA4) {
  LivePitchTracker tracker;
  const auto bytes = pcm16(tone(440.0, 200 * kFrame));
  // Chunks of uneven sizes, odd byte counts included, decode as one stream.
  std::mt19937 random(3);
  std::uniform_int_distribution<std::size_t> size(1, 9001);
  for (std::size_t at = 0; at < bytes.size();) {
    // The last chunk is cut to the bytes that are left. An odd n splits a sample between two
    // chunks, so the tracker has to hold on to the single byte.
    const std::size_t n = std::min(size(random), bytes.size() - at);
    tracker.handleChunk(std::span(bytes).subspan(at, n));
    at += n;
  }
  // 200 frames are more than the history holds, so it must be exactly full, with no gap left at a
  // chunk border.
  ASSERT_EQ(tracker.history().size(), LivePitchRules::kHistoryLength);
  for (const auto& entry : tracker.history()) {
    ASSERT_TRUE(entry);
    EXPECT_NEAR(*entry, 69.0, 0.03);
  }
  EXPECT_EQ(noteName(roundHalfAway(*tracker.history().back())), "A4");
}

TEST(LivePitchTracker, ChunksAreCutIntoWholeFramesWithTheRestKept) {
  std::vector<float> seen;
  LivePitchTracker tracker([&](std::span<const float> frame) {
    seen.assign(frame.begin(), frame.end());
    return YinResult{440.0, 0.9, true};
  });
  std::vector<std::uint8_t> loud(2 * 3000);
  // The high byte of each sample comes second: 0x7F gives the even samples a large positive value,
  // 0x80 gives the odd ones -32768.
  for (std::size_t i = 0; i < loud.size(); i += 2) loud[i + 1] = (i / 2) % 2 ? 0x80 : 0x7F;  // ±full scale
  loud[0] = 0xFF;                                                                            // 32767
  loud[2] = 0x00;                                                                            // −32768
  EXPECT_EQ(tracker.handleChunk(loud), 1);
  // 3000 samples less one frame of 2048 leave 952.
  EXPECT_EQ(tracker.pendingSamples(), 952u);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kFrame));
  // Samples are divided by 32768, so the negative end reaches -1 exactly and the positive end
  // stays just short of 1.
  EXPECT_FLOAT_EQ(seen[0], 32767.0f / 32768.0f);
  EXPECT_FLOAT_EQ(seen[1], -1.0f);
  // The missing 2048 - 952 = 1096 samples complete the second frame and leave nothing pending.
  EXPECT_EQ(tracker.handleChunk(std::span(loud).first(2 * (kFrame - 952))), 1);
  EXPECT_EQ(tracker.pendingSamples(), 0u);
}

// The limits themselves are outside: 60 Hz, 1100 Hz and a probability of 0.65 are all refused,
// while values just inside pass. A NaN pitch must be refused too, since it would otherwise reach
// the history.
TEST(LivePitchTracker, AcceptsOnlyClearPitchesStrictlyInsideTheRange) {
  const struct {
    YinResult detection;
    bool accepted;
  } cases[] = {
      {{440.0, 0.9, true}, true},         {{440.0, 0.9, false}, false}, {{60.0, 0.9, true}, false},
      {{60.01, 0.9, true}, true},         {{1100.0, 0.9, true}, false}, {{1099.9, 0.9, true}, true},
      {{440.0, 0.65, true}, false},       {{440.0, 0.651, true}, true}, {{0.0, 0.9, true}, false},
      {{std::nan(""), 0.9, true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.detection.pitchHz << " Hz, p " << c.detection.probability);
    const auto pitch = acceptedPitch(c.detection);
    EXPECT_EQ(pitch.has_value(), c.accepted);
    if (pitch) {
      EXPECT_NEAR(*pitch, 69.0 + 12.0 * std::log2(c.detection.pitchHz / 440.0), 1e-12);
    }
  }
}

// Inverse of the formula checked above: 69 gives 440 Hz and 81 gives 880 Hz. The probability of
// 0.95 passes the limit, so what the tests below reject is rejected for its jump.
YinResult atMidi(double midi) {
  return {440.0 * std::exp2((midi - 69.0) / 12.0), 0.95, true};
}

TEST(LivePitchTracker, JumpsOfMoreThan14SemitonesAreGapsUntilThreeGapsPass) {
  LivePitchTracker tracker([](std::span<const float>) { return YinResult{}; });
  tracker.handleDetection(atMidi(60.0));
  tracker.handleDetection(atMidi(74.0));  // 14 semitones: kept
  tracker.handleDetection(atMidi(60.0));
  for (int i = 0; i < 3; ++i) tracker.handleDetection(atMidi(75.0));  // 15: rejected while 60 is in sight
  tracker.handleDetection(atMidi(75.0));                              // three gaps since: accepted
  tracker.handleDetection(atMidi(60.5));                              // 14.5 down: rejected
  // A rejected jump is stored as a gap, and these gaps are what lets a real change of register
  // through: after three of them the 60 no longer counts and 75 is taken. It then becomes the
  // reference that 60.5 is measured against.
  const PitchHistory expected = {60.0,         74.0,         60.0, std::nullopt,
                                 std::nullopt, std::nullopt, 75.0, std::nullopt};
  ASSERT_EQ(tracker.history().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(tracker.history()[i].has_value(), expected[i].has_value());
    if (expected[i]) {
      EXPECT_NEAR(*tracker.history()[i], *expected[i], 1e-9);
    }
  }
}

TEST(LivePitchTracker, TheHistoryKeepsTheLatest150Entries) {
  LivePitchTracker tracker([](std::span<const float>) { return YinResult{}; });
  // The wrap from 59 back to 50 is 9 semitones, under the jump limit, so no entry turns into a
  // gap.
  for (int i = 0; i < 160; ++i) tracker.handleDetection(atMidi(50.0 + (i % 10)));
  ASSERT_EQ(tracker.history().size(), 150u);
  EXPECT_NEAR(*tracker.history().front(), 50.0, 1e-9);  // entry 10 of 0..159
  EXPECT_NEAR(*tracker.history().back(), 59.0, 1e-9);
}

}  // namespace
}  // namespace tessaly
