// Stem separation quality on a generated mix (a harmonic lead with vibrato,
// a bass line, a drum pattern and a pad): SDR in dB of each separated stem
// against its original, beside the SDR of handing back the unseparated mix;
// and the time it takes, without and with the drum kit split off the drums.
// A second mix puts a piano part beside the lead and the bass (and, as the
// stress case, beside the drums and the pad too) and measures the piano
// estimate the same way.
//
// On the rendered evaluation set (EvalSet.h) the mix of each song is
// separated and its lead and bass stems analysed as the workstation does;
// their notes are scored against the melody and bass that were played.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <set>

#include "EvalSet.h"
#include "server/analysis/Separator.h"
#include "server/analysis/Signal.h"
#include "server/analysis/StemAnalysis.h"
#include "server/analysis/SyntheticPiano.h"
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

// Broken chords and a melody in the middle of the keyboard, each note struck
// and left to ring.
std::vector<float> pianoPart() {
  std::vector<an::StruckNote> notes;
  const double chords[][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}};
  for (int bar = 0; bar < 10; ++bar) {
    const auto& chord = chords[bar % 4];
    for (int i = 0; i < 3; ++i) notes.push_back({bar * 2.0 + i * 0.25, chord[i], 0.15, 1.2});
    notes.push_back({bar * 2.0 + 1.0, chord[0] + 12.0 + (bar % 3) * 2.0, 0.2, 0.9});
    notes.push_back({bar * 2.0 + 1.5, chord[1] + 12.0, 0.18, 0.9});
  }
  return an::strikeNotes(notes, kSeconds, kRate);
}

void BM_PianoSeparation(benchmark::State& state) {
  std::map<std::string, std::vector<float>> originals{
      {"vocals", lead()}, {"bass", bassLine()}, {"piano", pianoPart()}};
  // With the argument 1 the drums and the sustained pad play too; with 2 the
  // pad is four times as loud (strings as loud as the piano), the case the
  // piano's onset-and-decay test is there for.
  if (state.range(0) >= 1) {
    originals["drums"] = drumPattern();
    originals["other"] = pad();
    if (state.range(0) == 2)
      for (float& sample : originals["other"]) sample *= 4.0f;
  }
  tessaly::audio::DecodedAudio mix;
  mix.channels = 1;
  mix.sampleRate = kRate;
  mix.samples.assign(originals.at("vocals").size(), 0.0f);
  for (const auto& [key, stem] : originals)
    for (std::size_t i = 0; i < stem.size(); ++i) mix.samples[i] += stem[i];
  const std::set<std::string> wanted{"piano"};
  std::map<std::string, tessaly::audio::DecodedAudio> separated;
  for (auto _ : state) separated = an::separateMix(mix, wanted);
  state.counters["sdr_piano"] = sdr(originals.at("piano"), separated.at("piano").samples);
  state.counters["mix_sdr_piano"] = sdr(originals.at("piano"), mix.samples);
}
BENCHMARK(BM_PianoSeparation)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

std::vector<eval::PlayedNote> notesOf(const an::StemAnalysis& analysis) {
  std::vector<eval::PlayedNote> notes;
  for (const auto& record : analysis.notes)
    notes.push_back({record["start_time"].get<double>(), record["end_time"].get<double>(),
                     record["actual_midi"].get<double>()});
  return notes;
}

void BM_EvalFromMix(benchmark::State& state) {
  const auto songs = eval::loadSongs();
  if (songs.empty()) return state.SkipWithError(eval::kMissingSet);
  eval::NoteScore melody, melodyLoose, bass, bassLoose;
  eval::PitchScore bassPitch;
  double audioSeconds = 0, analysisSeconds = 0;
  for (auto _ : state) {
    for (const auto& song : songs) {
      const auto mix = an::decodeUpload(song.path("mix.wav"));
      const auto start = std::chrono::steady_clock::now();
      const auto stems = an::separateMix(*mix, {"vocals", "bass"});
      const auto lead = an::analyseStem("vocals", stems.at("vocals"));
      const auto low = an::analyseStem("bass", stems.at("bass"));
      analysisSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      audioSeconds += lead.duration;
      const auto leadScore = eval::scoreNotes(notesOf(lead), song.melody);
      const auto bassScore = eval::scoreNotes(notesOf(low), song.bass);
      const auto leadPitch = eval::scorePitch(
          eval::framesOf(an::trackStemPitch(stems.at("vocals"), "vocals")), song.melody, song.melodyPitch);
      const auto lowPitch = eval::scorePitch(eval::framesOf(an::trackStemPitch(stems.at("bass"), "bass")),
                                             song.bass, song.bassPitch);
      eval::reportSong(song, "melody", leadScore, &leadPitch);
      eval::reportSong(song, "bass", bassScore, &lowPitch);
      eval::dumpSong(song, "mix-melody", notesOf(lead), {});
      eval::dumpSong(song, "mix-bass", notesOf(low), {});
      melody.add(leadScore);
      melodyLoose.add(eval::scoreNotes(notesOf(lead), song.melody, 0.1));
      bass.add(bassScore);
      bassLoose.add(eval::scoreNotes(notesOf(low), song.bass, 0.1));
      bassPitch.add(lowPitch);
    }
  }
  state.counters["melody_f"] = melody.f();
  state.counters["melody_f100"] = melodyLoose.f();
  state.counters["melody_found"] = melody.detected;
  state.counters["melody_played"] = melody.played;
  state.counters["bass_f"] = bass.f();
  state.counters["bass_f100"] = bassLoose.f();
  state.counters["bass_found"] = bass.detected;
  state.counters["bass_played"] = bass.played;
  state.counters["bass_off25"] = bass.offGridShare();
  state.counters["bass_above_part"] = bass.aboveShare();
  state.counters["bass_rpa50"] = bassPitch.rpa50();
  state.counters["bass_rpa10"] = bassPitch.rpa10();
  state.counters["bass_rpa10_note"] = bassPitch.rpa10Note();
  state.counters["bass_rpa10_written"] = bassPitch.rpa10Written();
  state.counters["bass_rpa10_key_tuned"] = bassPitch.rpa10Tuned();
  state.counters["x_realtime"] = audioSeconds / analysisSeconds;
}
BENCHMARK(BM_EvalFromMix)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
