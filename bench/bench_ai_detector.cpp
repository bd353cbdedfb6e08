// AI-vocal detector separation on generated takes: natural takes of our
// synthetic voice (vibrato, drift, jitter, scoops, breath noise, changing
// vowels), the same takes hard-tuned by our render path (vibrato and drift
// scaled to 0, notes moved onto the grid) and the same takes with every note
// shifted by 1–3 semitones by the classic engine (no formant preservation).
// Counters: the mean score per class (natural, tuned, shifted, 0..100), the
// mean of each feature per class, and the area under the ROC curve of the
// score for natural against processed takes (aucAll) and against each
// processed class (aucTuned, aucShifted). BM_InspectTake times one
// inspection of an 8-second and a 3-minute take.
// AI_BENCH_VERBOSE=1 prints each take's score and features.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include <vector>

#include "server/analysis/Signal.h"
#include "server/forensics/AiVocalReport.h"
#include "server/forensics/SyntheticTakes.h"

namespace fx = tessaly::server::forensics;
namespace an = tessaly::server::analysis;

namespace {

constexpr int kTakes = 16;

an::MonoSignal analysisSignal(const tessaly::audio::DecodedAudio& audio) {
  return an::mixDownTo(audio, an::kAnalysisRate);
}

struct Scored {
  double score = 0.0;
  fx::DetectorFeatures features;
};

Scored score(const tessaly::audio::DecodedAudio& audio) {
  const fx::VocalInspection inspection = fx::inspectVocal(analysisSignal(audio), fx::DetectorWeights{});
  return {inspection.score, inspection.features};
}

struct ClassScores {
  std::vector<Scored> natural, tuned, shifted;
};

const ClassScores& scores() {
  static const ClassScores all = [] {
    ClassScores out;
    const bool verbose = std::getenv("AI_BENCH_VERBOSE") != nullptr;
    for (int i = 0; i < kTakes; ++i) {
      fx::TakeScript script;
      script.seed = static_cast<std::uint32_t>(100 + i);
      script.oneVowel = i % 4 == 0;
      const fx::SyntheticTake take = fx::singNaturalTake(script);
      out.natural.push_back(score(take.audio));
      out.tuned.push_back(score(fx::hardTunedTake(take)));
      out.shifted.push_back(score(fx::pitchShiftedTake(take, script.seed * 7)));
      if (verbose)
        for (const auto* s : {&out.natural.back(), &out.tuned.back(), &out.shifted.back()})
          std::printf("take %2d %-8s score %5.1f  slew %.2f grid %.2f formant %.2f\n", i,
                      s == &out.natural.back() ? "natural"
                      : s == &out.tuned.back() ? "tuned"
                                               : "shifted",
                      s->score, s->features.pitchSlew, s->features.gridLock, s->features.formantDecoupling);
    }
    return out;
  }();
  return all;
}

// The probability that a processed take scores above a natural one (ties
// count half): the area under the ROC curve.
double auc(const std::vector<Scored>& natural, const std::vector<Scored>& processed) {
  double wins = 0.0;
  for (const Scored& p : processed)
    for (const Scored& n : natural) wins += p.score > n.score ? 1.0 : p.score == n.score ? 0.5 : 0.0;
  return wins / static_cast<double>(natural.size() * processed.size());
}

template <typename Field>
double mean(const std::vector<Scored>& list, Field field) {
  double sum = 0.0;
  for (const Scored& s : list) sum += field(s);
  return list.empty() ? 0.0 : sum / static_cast<double>(list.size());
}

void BM_DetectorSeparation(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(scores());
  const ClassScores& s = scores();
  const auto score = [](const Scored& x) { return x.score; };
  state.counters["natural"] = mean(s.natural, score);
  state.counters["tuned"] = mean(s.tuned, score);
  state.counters["shifted"] = mean(s.shifted, score);
  std::vector<Scored> processed = s.tuned;
  processed.insert(processed.end(), s.shifted.begin(), s.shifted.end());
  state.counters["aucAll"] = auc(s.natural, processed);
  state.counters["aucTuned"] = auc(s.natural, s.tuned);
  state.counters["aucShifted"] = auc(s.natural, s.shifted);
  const struct {
    const char* name;
    const std::vector<Scored>* list;
  } classes[] = {{"nat", &s.natural}, {"tun", &s.tuned}, {"shf", &s.shifted}};
  for (const auto& c : classes) {
    const std::string n = c.name;
    state.counters[n + "Slew"] = mean(*c.list, [](const Scored& x) { return x.features.pitchSlew; });
    state.counters[n + "Grid"] = mean(*c.list, [](const Scored& x) { return x.features.gridLock; });
    state.counters[n + "Formant"] =
        mean(*c.list, [](const Scored& x) { return x.features.formantDecoupling; });
  }
}

void BM_InspectTake(benchmark::State& state) {
  fx::TakeScript script;
  script.seconds = static_cast<double>(state.range(0));
  const an::MonoSignal signal = analysisSignal(fx::singNaturalTake(script).audio);
  for (auto _ : state) benchmark::DoNotOptimize(fx::inspectVocal(signal, fx::DetectorWeights{}));
}

}  // namespace

BENCHMARK(BM_DetectorSeparation)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_InspectTake)->Arg(8)->Arg(180)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
