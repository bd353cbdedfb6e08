// Polyphonic transcription (server/ml): speed on one core and memory for a
// 3-minute mix (chords and pads over a bass line and noise drums; the stress
// case layers strums on top), and note quality on generated piano chords,
// guitar-like strums and string pads: the note F-measure (onset within
// 50 ms, pitch within 50 cents) of the polyphonic notes beside the
// monophonic tracker's notes on the same audio.
//
// With TESSALY_POLY_PIECES=DIR the pieces are left in DIR as the model hears
// them (NAME.f32: mono float32 at 22,050 Hz); once the published JavaScript
// inference has transcribed them there (scripts/poly-golden/notes.mjs DIR),
// its notes are scored too ("node_f", over the pieces it did) and matched
// against ours ("agree_f": onset within 50 ms, pitch within 50 cents).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>

#include "PolyMaterial.h"
#include "server/analysis/Signal.h"
#include "server/analysis/StemAnalysis.h"
#include "server/ml/PolyTranscription.h"

namespace ml = tessaly::server::ml;
namespace an = tessaly::server::analysis;
using tessaly::bench::generatePiece;

namespace {

constexpr int kRate = 44100;

std::shared_ptr<const ml::PolyphonicModel> bundledModel() {
  static auto model = ml::PolyphonicModel::load(ml::bundledModelFolder());
  return model ? *model : nullptr;
}

tessaly::audio::DecodedAudio monoAudio(std::vector<float> samples) {
  return {std::move(samples), 1, kRate};
}

std::vector<eval::PlayedNote> playedOf(const nlohmann::ordered_json& records) {
  std::vector<eval::PlayedNote> notes;
  for (const auto& r : records)
    notes.push_back(
        {r["start_time"].get<double>(), r["end_time"].get<double>(), r["actual_midi"].get<double>()});
  return notes;
}

double peakRssMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The notes the published inference found, "start end midi" per line.
std::optional<std::vector<eval::PlayedNote>> nodeNotes(const std::string& name) {
  const char* folder = std::getenv("TESSALY_POLY_PIECES");
  if (!folder) return std::nullopt;
  std::ifstream in(std::string(folder) + "/" + name + ".node.notes");
  if (!in) return std::nullopt;
  std::vector<eval::PlayedNote> notes;
  eval::PlayedNote note;
  while (in >> note.start >> note.end >> note.midi) notes.push_back(note);
  return notes;
}

void writePiece(const std::string& name, const tessaly::audio::DecodedAudio& audio) {
  const char* folder = std::getenv("TESSALY_POLY_PIECES");
  if (!folder) return;
  const auto heard = an::mixDownTo(audio, ml::kModelRate).samples;
  std::ofstream(std::string(folder) + "/" + name + ".f32", std::ios::binary)
      .write(reinterpret_cast<const char*>(heard.data()),
             static_cast<std::streamsize>(heard.size() * sizeof(float)));
}

void BM_PolyNoteQuality(benchmark::State& state, const std::string& kind) {
  const auto model = bundledModel();
  if (!model) return state.SkipWithError("the transcription model is not installed (scripts/setup)");
  eval::NoteScore poly, mono, node, ours, agree;
  for (auto _ : state) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      const auto piece = generatePiece(kind, 20.0, kRate, seed);
      const std::string name = kind + std::to_string(seed);
      const auto audio = monoAudio(piece.samples);
      writePiece(name, audio);
      const auto found = playedOf(ml::transcribeStem(*model, audio).notes);
      poly.add(eval::scoreNotes(found, piece.notes));
      mono.add(eval::scoreNotes(playedOf(an::analyseStem("other", audio).notes), piece.notes));
      if (const auto theirs = nodeNotes(name)) {
        node.add(eval::scoreNotes(*theirs, piece.notes));
        ours.add(eval::scoreNotes(found, piece.notes));
        agree.add(eval::scoreNotes(found, *theirs));
      }
    }
  }
  state.counters["poly_f"] = poly.f();
  state.counters["mono_f"] = mono.f();
  state.counters["played"] = poly.played;
  state.counters["poly_notes"] = poly.detected;
  if (node.played > 0) {
    state.counters["node_f"] = node.f();
    state.counters["poly_f_same_pieces"] = ours.f();
    state.counters["agree_f"] = agree.f();
  }
}

// A 3-minute mix at 44.1 kHz: chords and pads over a bass line and noise
// drums; `stress` adds strums and louder drums.
std::vector<float> threeMinuteMix(bool stress) {
  constexpr double seconds = 180.0;
  auto mix = generatePiece("chords", seconds, kRate, 7).samples;
  auto add = [&](const std::vector<float>& part, float gain) {
    for (std::size_t i = 0; i < mix.size() && i < part.size(); ++i) mix[i] += gain * part[i];
  };
  add(generatePiece("pads", seconds, kRate, 8).samples, 0.6f);
  if (stress) add(generatePiece("strums", seconds, kRate, 9).samples, 1.0f);
  std::mt19937 random(4);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  const float drums = stress ? 0.3f : 0.12f;
  for (std::size_t i = 0; i < mix.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    mix[i] += static_cast<float>(
        0.2 * std::sin(2 * M_PI * 55.0 * std::exp2(std::floor(std::fmod(t, 8.0) / 2) * 5 / 12.0) * t));
    mix[i] += drums * static_cast<float>(std::exp(-std::fmod(t, 0.5) * 30.0)) * noise(random);
  }
  return mix;
}

void BM_PolyThreeMinuteMix(benchmark::State& state, bool stress) {
  const auto model = bundledModel();
  if (!model) return state.SkipWithError("the transcription model is not installed (scripts/setup)");
  const auto audio = monoAudio(threeMinuteMix(stress));
  const double seconds = static_cast<double>(audio.frames()) / kRate;
  const double rssBefore = peakRssMegabytes();
  std::size_t notes = 0;
  for (auto _ : state) {
    const auto analysis = ml::transcribeStem(*model, audio);
    notes = analysis.notes.size();
    benchmark::DoNotOptimize(analysis);
  }
  state.counters["x_realtime"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_rss_mb"] = peakRssMegabytes();
  state.counters["peak_rss_growth_mb"] = peakRssMegabytes() - rssBefore;
  state.counters["notes"] = static_cast<double>(notes);
}

}  // namespace

BENCHMARK_CAPTURE(BM_PolyThreeMinuteMix, realistic, false)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_PolyThreeMinuteMix, stress, true)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_PolyNoteQuality, piano_chords, std::string("chords"))
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_PolyNoteQuality, guitar_strums, std::string("strums"))
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_PolyNoteQuality, string_pads, std::string("pads"))
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

BENCHMARK_MAIN();
