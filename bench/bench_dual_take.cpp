// Take alignment on generated pairs with a known relation, reported as
// counters of BM_AlignmentQuality:
//  - the same take delayed by known offsets (−2.5 s … +7.3 s, sub-frame
//    values among them): offErrMsIdMax / offErrMsIdMean (target < 5 ms);
//  - double-tracks (the melody sung again: new vibrato, drift, timing
//    jitter ±25 ms), delayed too: offErrMsDblMax / offErrMsDblMean against
//    the delay plus the re-sung notes' mean lateness (target < 20 ms);
//  - unrelated melodies;
//  - confidence per class: confIdMin (≥ 0.85), confDblMin / confDblMean
//    (0.7 or more), confUnrelMax (< 0.7);
//  - identicalRecall: the share of truly identical sung time (a delayed
//    take's phrases, and the phrases pasted back into a double-track) that
//    the identical regions cover; identicalFalseSec: region time found in
//    the double-tracks outside the pasted phrases.
// BM_CompareTakes times the comparison (both pitch tracks and the
// alignment) of a 3-minute song's vocal take and of 8-minute takes.
// DUAL_BENCH_VERBOSE=1 prints each pair.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "server/analysis/Signal.h"
#include "server/dualtake/SyntheticTakes.h"
#include "server/dualtake/TakeAlignment.h"

namespace dt = tessaly::server::dualtake;
namespace an = tessaly::server::analysis;

namespace {

constexpr int kRate = 44100;

std::vector<float> sing(const std::vector<an::SungNote>& notes, double seconds, std::uint32_t seed) {
  an::VoiceOptions options;
  options.noiseSnrDb = 35.0;
  options.seed = seed;
  return an::singNotes(notes, seconds, options);
}

dt::TakeFeatures describe(const std::vector<float>& samples) {
  tessaly::audio::DecodedAudio audio{samples, 1, kRate};
  return dt::describeTake(an::mixDownTo(audio, an::kAnalysisRate));
}

bool verbose() {
  const char* v = std::getenv("DUAL_BENCH_VERBOSE");
  return v && *v == '1';
}

// Seconds of `truth` spans covered by `found` spans.
double covered(const std::vector<dt::TimeSpan>& truth, const std::vector<dt::TimeSpan>& found) {
  double total = 0.0;
  for (const auto& t : truth)
    for (const auto& f : found) total += std::max(0.0, std::min(t.end, f.end) - std::max(t.start, f.start));
  return total;
}

double length(const std::vector<dt::TimeSpan>& spans) {
  double total = 0.0;
  for (const auto& s : spans) total += s.end - s.start;
  return total;
}

// The phrases of a melody (four notes each, see generatedMelody) as spans.
std::vector<dt::TimeSpan> phrases(const std::vector<an::SungNote>& melody) {
  std::vector<dt::TimeSpan> spans;
  for (std::size_t i = 0; i + 3 < melody.size(); i += 4)
    spans.push_back({melody[i].start, melody[i + 3].end});
  return spans;
}

struct Stats {
  double max = 0.0, sum = 0.0, min = 1e9;
  int count = 0;
  void add(double v) {
    max = std::max(max, v);
    min = std::min(min, v);
    sum += v;
    ++count;
  }
  double mean() const { return count ? sum / count : 0.0; }
};

void BM_AlignmentQuality(benchmark::State& state) {
  Stats idErr, dblErr, idConf, dblConf, unrelConf;
  double truthSeconds = 0.0, foundSeconds = 0.0, falseSeconds = 0.0;
  for (auto _ : state) {
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
      const double seconds = 24.0;
      const auto melody = dt::generatedMelody(seed, 24, 3.0);
      const auto source = sing(melody, seconds, seed);
      const dt::TakeFeatures a = describe(source);
      // The same take, delayed.
      for (const double delay : {-2.5, -1.0, 0.0, 0.0123, 0.5, 2.0371, 4.2, 7.3}) {
        const auto frames = static_cast<std::int64_t>(std::llround(delay * kRate));
        const dt::TakeAlignment r = dt::alignTakes(a, describe(dt::delayedBy(source, frames, source.size())));
        const double truth = -static_cast<double>(frames) / kRate;
        idErr.add(std::abs(r.offsetSeconds - truth) * 1000.0);
        idConf.add(r.confidence);
        std::vector<dt::TimeSpan> sung;
        for (const auto& p : phrases(melody))
          if (p.end + delay <= seconds && p.start + delay >= 0) sung.push_back(p);
        truthSeconds += length(sung);
        foundSeconds += covered(sung, r.identicalRegions);
        if (verbose())
          std::printf("same take  seed %u delay %+.4f: offset %+.4f (err %.2f ms) conf %.3f regions %zu\n",
                      seed, delay, r.offsetSeconds, std::abs(r.offsetSeconds - truth) * 1000.0, r.confidence,
                      r.identicalRegions.size());
      }
      // The melody sung again, with phrases 2 and 4 of the source pasted back.
      const auto again = dt::doubleTrackOf(melody, seed * 31);
      double lateness = 0.0;
      for (std::size_t i = 0; i < again.size(); ++i) lateness += again[i].start - melody[i].start;
      lateness /= static_cast<double>(again.size());
      auto resung = sing(again, seconds, seed + 100);
      const auto spans = phrases(melody);
      std::vector<dt::TimeSpan> pasted;
      for (std::size_t p = 1; p < spans.size(); p += 2) {
        // A little room either side, so the paste holds whole notes with their ends.
        const auto from = static_cast<std::size_t>((spans[p].start - 0.1) * kRate);
        const auto to = std::min(resung.size(), static_cast<std::size_t>((spans[p].end + 0.1) * kRate));
        std::copy(source.begin() + from, source.begin() + to, resung.begin() + from);
        pasted.push_back(spans[p]);
      }
      for (const double delay : {0.0, 0.8, -1.3}) {
        const auto frames = static_cast<std::int64_t>(std::llround(delay * kRate));
        const auto target = dt::delayedBy(resung, frames, resung.size());
        const dt::TakeAlignment r = dt::alignTakes(a, describe(target));
        const double truth = -static_cast<double>(frames) / kRate;
        dblErr.add(std::abs(r.offsetSeconds - truth) * 1000.0);
        truthSeconds += length(pasted);
        const double found = covered(pasted, r.identicalRegions);
        foundSeconds += found;
        falseSeconds += length(r.identicalRegions) - found;
        // Without the pasted phrases: the plain double-track's confidence.
        const auto plain = dt::delayedBy(sing(again, seconds, seed + 200), frames, resung.size());
        const dt::TakeAlignment d = dt::alignTakes(a, describe(plain));
        dblConf.add(d.confidence);
        dblErr.add(std::abs(d.offsetSeconds - (truth - lateness)) * 1000.0);
        if (verbose())
          std::printf(
              "double     seed %u delay %+.4f: offset %+.4f (err %.2f ms, plain %.2f ms) conf %.3f "
              "identical %.2f of %.2f s, %.2f s elsewhere\n",
              seed, delay, r.offsetSeconds, std::abs(r.offsetSeconds - truth) * 1000.0,
              std::abs(d.offsetSeconds - (truth - lateness)) * 1000.0, d.confidence, found, length(pasted),
              length(r.identicalRegions) - found);
      }
      // Another melody altogether.
      const auto other = sing(dt::generatedMelody(seed + 50, 24, 2.0), seconds, seed + 300);
      const dt::TakeAlignment u = dt::alignTakes(a, describe(other));
      unrelConf.add(u.confidence);
      if (verbose())
        std::printf("unrelated  seed %u: offset %+.4f conf %.3f regions %zu\n", seed, u.offsetSeconds,
                    u.confidence, u.identicalRegions.size());
    }
  }
  state.counters["offErrMsIdMax"] = idErr.max;
  state.counters["offErrMsIdMean"] = idErr.mean();
  state.counters["offErrMsDblMax"] = dblErr.max;
  state.counters["offErrMsDblMean"] = dblErr.mean();
  state.counters["confIdMin"] = idConf.min;
  state.counters["confDblMin"] = dblConf.min;
  state.counters["confDblMean"] = dblConf.mean();
  state.counters["confUnrelMax"] = unrelConf.max;
  state.counters["identicalRecall"] = truthSeconds > 0 ? foundSeconds / truthSeconds : 0.0;
  state.counters["identicalFalseSec"] = falseSeconds;
}
BENCHMARK(BM_AlignmentQuality)->Iterations(1)->Unit(benchmark::kSecond);

// One comparison as the server runs it: both takes' features, then the
// alignment. Arg: minutes of audio per take.
void BM_CompareTakes(benchmark::State& state) {
  const double seconds = static_cast<double>(state.range(0)) * 60.0;
  const int notes = static_cast<int>(seconds / 0.6);
  const auto melody = dt::generatedMelody(5, notes, 1.0);
  const auto source = sing(melody, seconds, 1);
  const auto target = dt::delayedBy(sing(dt::doubleTrackOf(melody, 9), seconds, 2), kRate / 3, source.size());
  for (auto _ : state) {
    const dt::TakeFeatures a = describe(source);
    const dt::TakeFeatures b = describe(target);
    benchmark::DoNotOptimize(dt::alignTakes(a, b));
  }
}
BENCHMARK(BM_CompareTakes)->Arg(3)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
