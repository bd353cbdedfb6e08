// Tuning the AI-vocal detector on generated takes, the way the server's
// pipeline does it. The generator is the detector benchmark's: natural takes
// of our synthetic voice, and the same takes processed (hard-tuned by our
// render path, or shifted 1–3 semitones without formant preservation). A
// training set (40 natural, 40 processed) and a held-out set of other takes
// (different seeds) are analysed once; the search runs on the training set
// only.
// Counters of BM_TuneDetector: heldOutF1Default (the shipped weights),
// heldOutF1Tuned (the best of the run's trials), cvF1 (the run's own
// cross-validated score) and, for the record, the held-out precision and
// recall of both. The time is one whole tuning run (evidence cached, as the
// server has it): 50 trials on the 80 tracks (what the dashboard asks for),
// and 500 trials on 400 tracks (the route's largest run on a big set, the
// training set repeated five times: there copies of a take sit on both sides
// of a split, so its cvF1 is optimistic; that run is there for its time).
// AUTOML_BENCH_TAKES=N changes the per-class count (default 40).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <vector>

#include "server/analysis/Signal.h"
#include "server/automl/DetectorTuning.h"
#include "server/forensics/SyntheticTakes.h"

namespace fx = tessaly::server::forensics;
namespace an = tessaly::server::analysis;
namespace am = tessaly::server::automl;

namespace {

int takesPerClass() {
  const char* text = std::getenv("AUTOML_BENCH_TAKES");
  return text ? std::max(2, std::atoi(text)) : 40;
}

fx::VocalEvidence evidenceOf(const tessaly::audio::DecodedAudio& audio) {
  return fx::gatherVocalEvidence(an::mixDownTo(audio, an::kAnalysisRate));
}

// Take i of a set: a natural take and one processed copy, alternately tuned
// and shifted.
std::vector<am::LabelledEvidence> takePair(std::uint32_t seed, int i) {
  fx::TakeScript script;
  script.seed = seed;
  script.seconds = 6.0;
  script.oneVowel = i % 4 == 0;
  const fx::SyntheticTake take = fx::singNaturalTake(script);
  const auto processed = i % 2 == 0 ? fx::hardTunedTake(take) : fx::pitchShiftedTake(take, seed * 7);
  const std::string name = std::to_string(seed);
  return {{"human/" + name, false, evidenceOf(take.audio)}, {"ai/" + name, true, evidenceOf(processed)}};
}

std::vector<am::LabelledEvidence> makeSet(std::uint32_t firstSeed, int pairs) {
  // Two workers: the takes are independent.
  std::vector<std::future<std::vector<am::LabelledEvidence>>> halves;
  for (int half = 0; half < 2; ++half)
    halves.push_back(std::async(std::launch::async, [=] {
      std::vector<am::LabelledEvidence> out;
      for (int i = half; i < pairs; i += 2)
        for (auto& track : takePair(firstSeed + static_cast<std::uint32_t>(i), i))
          out.push_back(std::move(track));
      return out;
    }));
  std::vector<am::LabelledEvidence> set;
  for (auto& half : halves)
    for (auto& track : half.get()) set.push_back(std::move(track));
  return set;
}

struct Sets {
  std::vector<am::LabelledEvidence> training, heldOut;
};

const Sets& sets() {
  static const Sets s{makeSet(1000, takesPerClass()), makeSet(5000, std::max(2, takesPerClass() / 2))};
  return s;
}

void report(benchmark::State& state, const char* name, const am::ClassCounts& c) {
  const std::string n = name;
  state.counters["heldOutF1" + n] = c.f1();
  const int called = c.truePositive + c.falsePositive, actual = c.truePositive + c.falseNegative;
  state.counters["precision" + n] = called ? static_cast<double>(c.truePositive) / called : 0.0;
  state.counters["recall" + n] = actual ? static_cast<double>(c.truePositive) / actual : 0.0;
}

void BM_TuneDetector(benchmark::State& state) {
  const int trials = static_cast<int>(state.range(0));
  const int repeats = static_cast<int>(state.range(1));
  std::vector<am::LabelledEvidence> training;
  for (int r = 0; r < repeats; ++r)
    training.insert(training.end(), sets().training.begin(), sets().training.end());
  const std::atomic<bool> stop{false};
  am::TuningResult result;
  for (auto _ : state) result = am::tuneDetector(training, fx::DetectorWeights{}, trials, 1, nullptr, stop);
  state.counters["tracks"] = static_cast<double>(training.size());
  state.counters["cvF1"] = result.best.crossValidatedF1;
  report(state, "Default", am::classify(sets().heldOut, fx::DetectorWeights{}));
  report(state, "Tuned", am::classify(sets().heldOut, result.best.weights));
  if (std::getenv("AUTOML_BENCH_VERBOSE"))
    std::printf("%s\n", fx::detectorWeightsJson(result.best.weights).dump().c_str());
}

}  // namespace

BENCHMARK(BM_TuneDetector)->Args({50, 1})->Args({500, 5})->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
