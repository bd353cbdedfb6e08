// The drum stem split into the pieces of the kit: nothing lost (the pieces
// add up to the drum stem) and each kind of hit lands in its own piece.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <set>

#include "server/analysis/DrumKit.h"
#include "server/analysis/Separator.h"

namespace tessaly::server::analysis {
namespace {

// Builds a three-second drum take from decaying sines and band-limited noise, so the moment and
// kind of every hit are known. The take goes through separateMix once, with the drum stem and its
// pieces all requested, and the pieces are compared with the returned stem rather than with the
// take. The sum is checked sample by sample, the placement by energy within a time window. A
// second test covers only how requested names turn into the list of stems to separate.
constexpr int kRate = 44100;

struct Hit {
  const char* piece;            // where its energy belongs
  double at;                    // seconds
  double windowFrom, windowTo;  // measured over this stretch of the song
};

// Unit-RMS noise between two frequencies: many sines at random phases.
std::vector<float> bandNoise(std::size_t length, double fromHz, double toHz, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> phase(0.0, 2 * M_PI), hz(fromHz, toHz);
  std::vector<double> sum(length, 0.0);
  constexpr int kSines = 120;
  for (int n = 0; n < kSines; ++n) {
    const double f = hz(random), p = phase(random);
    for (std::size_t i = 0; i < length; ++i) sum[i] += std::sin(2 * M_PI * f * i / kRate + p);
  }
  std::vector<float> out(length);
  // A sine has a mean square of 1/2, so 120 unrelated ones add up to about 60; scaling by
  // sqrt(2/120) brings that back to 1.
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<float>(sum[i] * std::sqrt(2.0 / kSines));
  return out;
}

// A kick, a closed hi-hat, a snare, a tom and a crash, half a second apart
// (the crash rings on to the end).
audio::DecodedAudio drumTake() {
  const std::size_t length = 3 * kRate;
  const auto hats = bandNoise(length, 7000, 15000, 1), wires = bandNoise(length, 1000, 5000, 2),
             crash = bandNoise(length, 4500, 12000, 3);
  std::vector<float> take(length, 0.0f);
  // Each sound starts at `at` and decays without being cut off, so later hits lie over earlier
  // tails. `t` counts from the hit, while `i` stays the position in the song and indexes the noise
  // directly.
  const auto add = [&](double at, const std::function<double(double t, std::size_t i)>& sound) {
    for (auto i = static_cast<std::size_t>(at * kRate); i < length; ++i)
      take[i] += static_cast<float>(sound(static_cast<double>(i) / kRate - at, i));
  };
  add(0.0, [](double t, std::size_t) { return 0.8 * std::exp(-t * 30) * std::sin(2 * M_PI * 60 * t); });
  add(0.5, [&](double t, std::size_t i) { return 0.3 * std::exp(-t / 0.02) * hats[i]; });
  add(1.0, [&](double t, std::size_t i) {
    return 0.4 * std::exp(-t / 0.06) * wires[i] + 0.3 * std::exp(-t / 0.05) * std::sin(2 * M_PI * 190 * t);
  });
  add(1.5, [](double t, std::size_t) { return 0.6 * std::exp(-t / 0.3) * std::sin(2 * M_PI * 140 * t); });
  add(2.0, [&](double t, std::size_t i) { return 0.25 * std::exp(-t / 0.8) * crash[i]; });
  audio::DecodedAudio audio;
  audio.channels = 1;
  audio.sampleRate = kRate;
  audio.samples = std::move(take);
  return audio;
}

// Indexes samples as frames, so it holds only for one channel at kRate, and `to` must not pass the
// end of the audio.
double energy(const audio::DecodedAudio& audio, double from, double to) {
  double sum = 0.0;
  for (auto i = static_cast<std::size_t>(from * kRate); i < static_cast<std::size_t>(to * kRate); ++i)
    sum += static_cast<double>(audio.samples[i]) * audio.samples[i];
  return sum;
}

TEST(DrumKit, ThePiecesAddUpToTheDrumStemAndEachHitLandsInItsPiece) {
  std::set<std::string> wanted{"drums"};
  for (const auto& piece : drumKitPieces()) wanted.insert(piece);
  const auto stems = separateMix(drumTake(), wanted);
  ASSERT_TRUE(stems.count("drums"));
  const audio::DecodedAudio& drums = stems.at("drums");
  float loudest = 0.0f;
  for (const float v : drums.samples) loudest = std::max(loudest, std::abs(v));
  // A silent stem would leave a tolerance of zero below and make the energy shares 0/0, so the
  // test stops here.
  ASSERT_GT(loudest, 0.01f);

  std::vector<float> sum(drums.samples.size(), 0.0f);
  for (const auto& piece : drumKitPieces()) {
    ASSERT_TRUE(stems.count(piece)) << piece;
    const auto& samples = stems.at(piece).samples;
    ASSERT_EQ(samples.size(), drums.samples.size()) << piece;
    for (std::size_t i = 0; i < samples.size(); ++i) sum[i] += samples[i];
  }
  float worst = 0.0f;
  for (std::size_t i = 0; i < sum.size(); ++i) worst = std::max(worst, std::abs(sum[i] - drums.samples[i]));
  EXPECT_LT(worst, 1e-5f * loudest);

  // The crash is measured from 2.2 s, not from its start: the tom's envelope is still at
  // e^(-0.5/0.3), about 0.19, at 2.0 s and has halved by 2.2 s.
  const Hit hits[] = {{"kick", 0.0, 0.0, 0.25},
                      {"hihat", 0.5, 0.48, 0.65},
                      {"snare", 1.0, 0.98, 1.2},
                      {"toms", 1.5, 1.48, 1.8},
                      {"cymbals", 2.0, 2.2, 2.9}};
  for (const Hit& hit : hits) {
    // Pieces can overlap in phase or against it, so their shares of this total need not add up to
    // exactly 1.
    const double total = energy(drums, hit.windowFrom, hit.windowTo);
    std::string strongest;
    double share = 0.0;
    for (const auto& piece : drumKitPieces()) {
      const double mine = energy(stems.at(piece), hit.windowFrom, hit.windowTo) / total;
      // If no piece has energy here, `strongest` stays empty and the comparison below fails.
      if (mine > share) share = mine, strongest = piece;
    }
    EXPECT_EQ(strongest, hit.piece) << "hit at " << hit.at << " s";
    EXPECT_GT(share, 0.5) << hit.piece;
  }
}

TEST(DrumKit, AskingForDrumsBringsTheKitAlong) {
  // The result does not follow the order of the request: "piano" is dropped, and "snare", asked
  // for by name and also part of the kit, appears once. A single piece does not bring in "drums",
  // and an empty request means all separable stems.
  EXPECT_EQ(stemsToSeparate({"piano", "drums", "vocals", "snare"}),
            (std::vector<std::string>{"drums", "kick", "snare", "hihat", "toms", "cymbals", "vocals"}));
  EXPECT_EQ(stemsToSeparate({"bass", "kick"}), (std::vector<std::string>{"bass", "kick"}));
  EXPECT_EQ(stemsToSeparate({}), separableStems());
}

}  // namespace
}  // namespace tessaly::server::analysis
