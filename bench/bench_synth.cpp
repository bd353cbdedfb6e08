// Note synthesizer speed: 1,000 notes with pitch contours over a three-minute
// song, rendered with the default settings (saw, contour followed). The
// "x_realtime" counter is song seconds per rendering second; the target is at
// least 300. The output is checked against a plain transcription of the
// rendering rules (pow, per-sample JSON reads); "max_difference" must stay at
// float rounding.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "audio/synth/NoteSynth.h"

using namespace tessaly;

namespace {

// Length of the rendered buffer as well as of the song: at 44,100 samples a second this is
// 7,938,000 samples.
constexpr double kSongSeconds = 180.0;

// The fixed seed gives the same notes on each run, so timings can be compared. Starts lie below
// 179 s and lengths below 0.8 s, but every seventh note is stretched by 1.5 to as much as 1.2 s,
// so a late note can run past the end of the buffer.
NoteList makeSong() {
  std::mt19937 random(2024);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  NoteList notes;
  for (int i = 0; i < 1000; ++i) {
    const double start = unit(random) * (kSongSeconds - 1.0);
    const double length = 0.1 + 0.7 * unit(random);
    Json contour = Json::array();
    double cents = 0;
    const int points = 20 + static_cast<int>(unit(random) * 40);
    // A random walk: each point lies at most 4 cents from the one before, so the contour drifts
    // like a voice instead of jumping.
    for (int p = 0; p < points; ++p) contour.push_back(cents += (unit(random) - 0.5) * 8);
    notes.push_back(NoteRecord(Json{{"start_time", start},
                                    {"end_time", start + length},
                                    {"actual_midi", 45 + static_cast<int>(unit(random) * 35)},
                                    {"cents_shift", static_cast<int>(unit(random) * 60) - 30},
                                    {"time_ratio", i % 7 == 0 ? 1.5 : 1.0},
                                    {"vibrato_scale", 1.0},
                                    {"contour", contour}}));
  }
  return notes;
}

double field(const Json& note, const char* key, double fallback) {
  auto it = note.find(key);
  return it != note.end() && it->is_number() ? it->get<double>() : fallback;
}

// The rules as written, without any care for speed.
double referencePitch(std::int64_t i, const Json& note, std::int64_t Ls, bool useContour) {
  // With a contour the curve is laid over the display pitch, without one the actual pitch is used;
  // each falls back to the other when its field is missing.
  const double base = field(note, "display_midi", field(note, "actual_midi", 60.0));
  const double actual = field(note, "actual_midi", base);
  const double cents = field(note, "cents_shift", 0.0);
  const double vib = field(note, "vibrato_scale", 1.0);
  auto contour = note.find("contour");
  if (useContour && contour != note.end() && contour->is_array() && !contour->empty()) {
    const auto N = static_cast<std::int64_t>(contour->size());
    // The contour is spread evenly over the stretched note without its release. With 5 points and
    // Ls = 1000, sample 375 gives p = 1.5, halfway between points 1 and 2.
    const double p = (N >= 2 && Ls > 0) ? static_cast<double>(i) / Ls * (N - 1) : 0.0;
    const std::int64_t j = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(p)), 0, N - 1);
    const std::int64_t j2 = std::clamp<std::int64_t>(j + 1, 0, N - 1);
    // During the release p runs past N - 1 and frac can exceed 1, but j and j2 are then both the
    // last point, so the weights still sum to one and the last value is held.
    const double frac = p - j;
    const double c = (*contour)[static_cast<size_t>(j)].get<double>() * (1 - frac) +
                     (*contour)[static_cast<size_t>(j2)].get<double>() * frac;
    return base + (c * vib + cents) / 100;
  }
  return actual + cents / 100;
}

std::vector<float> referenceRender(const NoteList& notes, const SynthSettings& s, double D) {
  const double R = 44100;
  std::vector<float> buffer(static_cast<size_t>(std::max(0.0, std::ceil(D * R))), 0.f);
  for (const NoteRecord& record : notes) {
    if (record.isDeleted() || record.isMuted()) continue;
    const Json& note = record.json();
    const double start = field(note, "start_time", 0.0);
    const double end = field(note, "end_time", start);
    const double ratio = field(note, "time_ratio", 1.0);
    const std::int64_t s0 = std::llround(start * R);
    const double L = (end - start) * ratio;
    const std::int64_t Ls = std::llround(L * R);
    const std::int64_t n = std::llround((L + s.adsr.release) * R);
    if (n < 1) continue;
    double phase = 0, y = 0;
    for (std::int64_t i = 0; i < n; ++i) {
      const std::int64_t k = s0 + i;
      // Skipped samples advance neither the phase nor the filter, so a note cut off at the front
      // starts its oscillator at its first sample inside the buffer.
      if (k < 0 || k >= static_cast<std::int64_t>(buffer.size())) continue;
      const double t = i / R;
      double e;
      // The order of the tests matters: attack and decay win over the release, so a note shorter
      // than both finishes them before its release begins.
      if (t < s.adsr.attack) {
        e = s.adsr.attack == 0 ? 1 : t / s.adsr.attack;
      } else if (t < s.adsr.attack + s.adsr.decay) {
        e = 1 - (s.adsr.decay == 0 ? 1 : (t - s.adsr.attack) / s.adsr.decay) * (1 - s.adsr.sustain);
      } else if (t >= L) {
        e = std::max(0.0, (1 - (t - L) / s.adsr.release) * s.adsr.sustain);
      } else {
        e = s.adsr.sustain;
      }
      if (e <= 0) continue;
      const double m = referencePitch(i, note, Ls, s.useXrayContour);
      const double f = 440 * std::pow(2.0, (m - 69) / 12);
      phase += 2 * std::numbers::pi * f / R;
      // One subtraction is enough while f stays below the sample rate, since the step is then
      // under a full turn.
      if (phase > 2 * std::numbers::pi) phase -= 2 * std::numbers::pi;
      const double x = audio::oscillator(s.waveform, phase);
      // One-pole low-pass whose cutoff is four times the pitch, scaled by the envelope. At 440 Hz
      // and e = 1, w is about 11,058 and the coefficient about 0.2.
      const double w = 2 * std::numbers::pi * f * 4 * e;
      y = y + (w / (w + R)) * (x * e - y);
      buffer[static_cast<size_t>(k)] += static_cast<float>(y * 0.25);
    }
  }
  return buffer;
}

void renderSong(benchmark::State& state) {
  const NoteList notes = makeSong();
  const SynthSettings settings;
  std::vector<float> rendered;
  for (auto _ : state) {
    rendered = audio::renderNotes(notes, settings, kSongSeconds);
    benchmark::DoNotOptimize(rendered.data());
  }
  const auto reference = referenceRender(notes, settings, kSongSeconds);
  // A length mismatch counts as a difference of 1, which is far over the limit below and fails the
  // run.
  double difference = reference.size() == rendered.size() ? 0.0 : 1.0;
  for (size_t i = 0; i < std::min(reference.size(), rendered.size()); ++i) {
    difference = std::max(difference, static_cast<double>(std::fabs(reference[i] - rendered[i])));
  }
  state.counters["max_difference"] = difference;
  state.counters["x_realtime"] =
      benchmark::Counter(kSongSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  if (difference > 1e-5) state.SkipWithError("the output differs from the plain transcription");
}

}  // namespace

BENCHMARK(renderSong)->Name("RenderSong1000Notes")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
