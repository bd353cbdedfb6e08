// Rhythm analysis quality on generated drum patterns (drums alone) and songs
// (drums, bass and chords) with known tempo (70–180 BPM), meter (3/4, 4/4,
// 6/8) and one tempo change of 8 % halfway through, reported as counters:
// barF (bar-line F-measure, a hit within 70 ms), tempoWithin1pct (share of
// tempo segments whose tempo is found within 1 %), tempoErrPct (mean
// tempo error) and meterAcc (share of songs with the right meter).
// BM_AubioAlone takes aubio's beats as they come (a bar every four beats, the
// median interval as tempo, always 4/4): what the grid stage adds is the
// difference. BM_AnalyzeSong times one analysis of a 3- and a 10-minute song.
// RHYTHM_BENCH_VERBOSE=1 prints what was found in each song.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "server/rhythm/AubioBeats.h"
#include "server/rhythm/RhythmGrid.h"
#include "server/rhythm/SyntheticRhythm.h"

namespace rh = tessaly::server::rhythm;

namespace {

struct Case {
  rh::RhythmScript script;
  rh::SyntheticRhythm song;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = [] {
    std::vector<Case> out;
    const double tempos[] = {70, 82, 95, 108, 120, 133, 147, 162, 180};
    std::uint32_t seed = 1;
    for (int sig : {3, 4, 6})
      for (double bpm : tempos)
        for (bool song : {false, true}) {
          rh::RhythmScript s;
          s.bpm = bpm;
          s.timeSig = sig;
          s.bars = 20;
          s.changeAtBar = 10;
          s.bpmAfter = bpm * (seed % 2 ? 1.08 : 0.92);
          if (s.bpmAfter > 180.0) s.bpmAfter = bpm * 0.92;
          s.withBass = s.withHelper = song;
          s.seed = seed++;
          out.push_back({s, rh::synthesizeRhythm(s)});
        }
    return out;
  }();
  return all;
}

struct Estimate {
  std::vector<double> barLines;
  std::vector<std::pair<double, double>> tempo;  // from time, bpm
  int timeSig = 0;
};

double barF(const std::vector<double>& truth, const std::vector<double>& found) {
  if (truth.empty() || found.empty()) return 0.0;
  std::vector<bool> used(found.size(), false);
  int hits = 0;
  for (double t : truth) {
    for (std::size_t i = 0; i < found.size(); ++i)
      if (!used[i] && std::abs(found[i] - t) <= 0.07) {
        used[i] = true;
        ++hits;
        break;
      }
  }
  const double precision = static_cast<double>(hits) / static_cast<double>(found.size());
  const double recall = static_cast<double>(hits) / static_cast<double>(truth.size());
  return precision + recall > 0.0 ? 2.0 * precision * recall / (precision + recall) : 0.0;
}

double tempoAt(const Estimate& e, double time) {
  double bpm = e.tempo.empty() ? 0.0 : e.tempo.front().second;
  for (const auto& [from, value] : e.tempo)
    if (from <= time) bpm = value;
  return bpm;
}

void measure(benchmark::State& state, const std::function<Estimate(const Case&)>& estimate) {
  double f = 0, within = 0, error = 0, meter = 0, segments = 0;
  for (auto _ : state) {
    f = within = error = meter = segments = 0;
    for (const Case& c : cases()) {
      const Estimate e = estimate(c);
      f += barF(c.song.barTimes, e.barLines);
      if (std::getenv("RHYTHM_BENCH_VERBOSE"))
        std::printf(
            "%d/%s %5.1f->%5.1f %s: sig %d, tempo %5.1f->%5.1f, barF %.2f, bars %zu first %.2f (truth "
            "%.2f)\n",
            c.script.timeSig, c.script.timeSig == 6 ? "8" : "4", c.script.bpm, c.script.bpmAfter,
            c.script.withBass ? "song " : "drums", e.timeSig, tempoAt(e, 1.0), tempoAt(e, 1e9),
            barF(c.song.barTimes, e.barLines), e.barLines.size(),
            e.barLines.empty() ? -1.0 : e.barLines.front(), c.song.barTimes.front());
      meter += e.timeSig == c.script.timeSig ? 1 : 0;
      // The middle of each tempo's stretch.
      const double change = c.song.barTimes[static_cast<std::size_t>(c.script.changeAtBar)];
      const double end = c.song.barTimes.back();
      for (const auto& [time, bpm] : {std::pair{0.5 * (c.song.barTimes.front() + change), c.script.bpm},
                                      std::pair{0.5 * (change + end), c.script.bpmAfter}}) {
        const double err = std::abs(tempoAt(e, time) / bpm - 1.0);
        error += std::min(err, 1.0);
        within += err <= 0.01 ? 1 : 0;
        segments += 1;
      }
    }
  }
  const auto n = static_cast<double>(cases().size());
  state.counters["barF"] = f / n;
  state.counters["tempoWithin1pct"] = within / segments;
  state.counters["tempoErrPct"] = 100.0 * error / segments;
  state.counters["meterAcc"] = meter / n;
  state.counters["songs"] = n;
}

Estimate ours(const Case& c) {
  const rh::RhythmParts parts{c.song.drums, c.song.bass, c.song.helper, c.song.sampleRate};
  const auto grid = rh::analyzeRhythm(parts);
  Estimate e;
  if (!grid) return e;
  e.barLines = grid->barLines;
  std::map<int, int> meters;
  for (const auto& segment : grid->tempoMap) {
    e.tempo.push_back({segment.time, segment.bpm});
    ++meters[segment.timeSig];
  }
  if (!meters.empty())
    e.timeSig = std::max_element(meters.begin(), meters.end(), [](auto& a, auto& b) {
                  return a.second < b.second;
                })->first;
  return e;
}

Estimate aubioAlone(const Case& c) {
  std::vector<float> mix(c.song.drums);
  for (const auto* part : {&c.song.bass, &c.song.helper})
    for (std::size_t i = 0; i < part->size() && i < mix.size(); ++i) mix[i] += (*part)[i];
  const std::vector<double> beats = rh::aubioBeats(mix, c.song.sampleRate);
  Estimate e;
  e.timeSig = 4;
  for (std::size_t i = 0; i < beats.size(); i += 4) e.barLines.push_back(beats[i]);
  // The tempo of each stretch between changes as the median beat interval
  // around it.
  for (std::size_t i = 4; i + 4 < beats.size(); i += 4) {
    std::vector<double> intervals;
    for (std::size_t k = i - 3; k <= i + 4; ++k) intervals.push_back(beats[k] - beats[k - 1]);
    std::nth_element(intervals.begin(), intervals.begin() + 4, intervals.end());
    e.tempo.push_back({beats[i - 4], 60.0 / intervals[4]});
  }
  return e;
}

void BM_RhythmOurs(benchmark::State& state) {
  measure(state, ours);
}
void BM_AubioAlone(benchmark::State& state) {
  measure(state, aubioAlone);
}

// A song of state.range(0) bars at 118 BPM in 4/4 (88 bars: 3 minutes, a
// usual song; 295 bars: 10 minutes, a long one).
void BM_AnalyzeSong(benchmark::State& state) {
  rh::RhythmScript s;
  s.bpm = 118;
  s.bars = static_cast<int>(state.range(0));
  s.changeAtBar = s.bars / 2;
  s.bpmAfter = 124;
  const rh::SyntheticRhythm song = rh::synthesizeRhythm(s);
  const rh::RhythmParts parts{song.drums, song.bass, song.helper, song.sampleRate};
  for (auto _ : state) benchmark::DoNotOptimize(rh::analyzeRhythm(parts));
  state.counters["audioSeconds"] = static_cast<double>(song.drums.size()) / song.sampleRate;
}

}  // namespace

BENCHMARK(BM_RhythmOurs)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_AubioAlone)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_AnalyzeSong)->Arg(88)->Arg(295)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
