// Stem separation quality on a generated mix (a harmonic lead with vibrato,
// a bass line, a drum pattern and a pad): SDR in dB of each separated stem
// against its original, beside the SDR of handing back the unseparated mix;
// and the time it takes, without and with the drum kit split off the drums.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <set>

#include "server/analysis/Separator.h"
#include "server/analysis/SyntheticVoice.h"

namespace an = tessaly::server::analysis;

namespace {

constexpr int kRate = 44100;
constexpr double kSeconds = 20.0;

std::vector<float> bassLine() {
  std::vector<float> out(static_cast<std::size_t>(kSeconds * kRate));
  double phase = 0.0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double hz = 55.0 * std::exp2(std::floor(std::fmod(t, 4.0)) * 2.0 / 12.0);
    phase += 2 * M_PI * hz / kRate;
    out[i] = static_cast<float>(0.25 * (std::sin(phase) + 0.3 * std::sin(2 * phase)));
  }
  return out;
}

std::vector<float> drumPattern() {
  std::vector<float> out(static_cast<std::size_t>(kSeconds * kRate));
  std::mt19937 random(3);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double beat = std::fmod(t, 0.5), offBeat = std::fmod(t + 0.25, 0.5),
                 snare = std::fmod(t + 0.5, 1.0);
    out[i] = static_cast<float>(
        0.5 * std::exp(-beat * 25.0) * std::sin(2 * M_PI * (50.0 + 80.0 * std::exp(-beat * 40.0)) * beat) +
        0.08 * std::exp(-offBeat * 80.0) * noise(random) + 0.25 * std::exp(-snare * 20.0) * noise(random));
  }
  return out;
}

std::vector<float> pad() {
  std::vector<float> out(static_cast<std::size_t>(kSeconds * kRate));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    double sample = 0.0;
    for (const double midi : {48.0, 55.0, 64.0})
      for (int h = 1; h <= 4; ++h)
        sample += std::sin(2 * M_PI * h * 440.0 * std::exp2((midi - 69.0) / 12.0) * t) / (h * h);
    out[i] = static_cast<float>(0.05 * sample);
  }
  return out;
}

std::vector<float> lead() {
  std::vector<an::SungNote> notes;
  const double pitches[] = {64, 67, 69, 67, 72, 71, 69, 67};
  for (int i = 0; i < 18; ++i)
    notes.push_back(
        {0.3 + i * 1.05, 1.2 + i * 1.05, pitches[i % 8], 5.5 + (i % 3) * 0.5, 50.0, 0.0, 0.06, 0.25});
  an::VoiceOptions options;
  return an::singNotes(notes, kSeconds, options);
}

double sdr(const std::vector<float>& reference, const std::vector<float>& estimate) {
  double signal = 0.0, error = 0.0;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    signal += static_cast<double>(reference[i]) * reference[i];
    const double d = static_cast<double>(reference[i]) - estimate[i];
    error += d * d;
  }
  return 10.0 * std::log10(signal / std::max(error, 1e-20));
}

void BM_Separation(benchmark::State& state) {
  const std::map<std::string, std::vector<float>> originals{
      {"vocals", lead()}, {"bass", bassLine()}, {"drums", drumPattern()}, {"other", pad()}};
  tessaly::audio::DecodedAudio mix;
  mix.channels = 1;
  mix.sampleRate = kRate;
  mix.samples.assign(originals.at("vocals").size(), 0.0f);
  for (const auto& [key, stem] : originals)
    for (std::size_t i = 0; i < stem.size(); ++i) mix.samples[i] += stem[i];
  // With the argument 1 the drums come with their kit, as the workstation asks.
  std::set<std::string> wanted{"vocals", "bass", "drums", "other"};
  if (state.range(0) == 1) wanted.insert({"kick", "snare", "hihat", "toms", "cymbals"});
  std::map<std::string, tessaly::audio::DecodedAudio> separated;
  for (auto _ : state) separated = an::separateMix(mix, wanted);
  for (const auto& [key, stem] : originals) {
    state.counters["sdr_" + key] = sdr(stem, separated.at(key).samples);
    state.counters["mix_sdr_" + key] = sdr(stem, mix.samples);
  }
}
BENCHMARK(BM_Separation)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
