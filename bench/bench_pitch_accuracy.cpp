// Pitch tracking quality on sung-like material with known pitch (vibrato,
// scoops, gaps, breath noise at 20 dB SNR), and end-to-end analysis speed of
// a 3-minute single stem and a 3-minute full mix (one note at a time, and
// as the server's job does it by default, with the chord stems transcribed
// polyphonically when the model is installed). Quality figures are
// reported as counters: rpa50/rpa10 (share of voiced frames within 50/10
// cents), voicing recall and false alarms, and the note F-measure (onset
// within 50 ms, pitch within 50 cents).
//
// The same scores on the rendered evaluation set (real instrument samples,
// see EvalSet.h): its melody and bass stems uploaded alone, and aubio's
// notes and pitch on the same files as the reference.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <set>

#include "EvalSet.h"
#include "audio/wav/WavWriter.h"
#include "server/analysis/NoteSegmenter.h"
#include "server/analysis/PitchTracker.h"
#include "server/analysis/Separator.h"
#include "server/analysis/Signal.h"
#include "server/analysis/StemAnalysis.h"
#include "server/analysis/SyntheticVoice.h"
#include "server/ml/PolyTranscription.h"

namespace an = tessaly::server::analysis;
namespace ml = tessaly::server::ml;

namespace {

// Builds a melody from a seed: one generator feeds the draws in a fixed order, so adding, dropping
// or reordering a draw changes the later notes of a given seed, and with them the scores measured
// on it.
std::vector<an::SungNote> randomPhrase(double seconds, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<an::SungNote> notes;
  double time = 0.2, previous = 0.0;
  // The 1.2 s margin keeps the last note whole. A note lasts under 1.0 s, so with 60 s asked for,
  // one starting just before 58.8 s ends before 59.8 s.
  while (time < seconds - 1.2) {
    an::SungNote note;
    note.start = time;
    note.end = time + 0.3 + 0.7 * unit(random);
    // floor lands the note on a whole semitone from 52 to 75. A draw of 0.5 gives 52 + 12 = 64.
    note.midi = 52.0 + std::floor(24.0 * unit(random));
    if (std::abs(note.midi - previous) < 1.0) note.midi += 2.0;
    note.vibratoHz = 5.0 + 2.0 * unit(random);
    note.vibratoCents = 30.0 + 50.0 * unit(random);
    note.amplitude = 0.15 + 0.2 * unit(random);
    const bool legato = previous > 0.0 && unit(random) < 0.5;
    if (legato) note.scoopFromMidi = previous;
    notes.push_back(note);
    previous = note.midi;
    const bool gap = !legato || unit(random) < 0.5;
    time = note.end + (gap ? 0.05 + 0.25 * unit(random) : 0.0);
    if (gap) previous = 0.0;
  }
  // A legato note starts where the previous one ends; gaps end legato.
  for (std::size_t i = 1; i < notes.size(); ++i)
    if (notes[i].scoopFromMidi > 0.0 && notes[i].start > notes[i - 1].end + 1e-9)
      notes[i].scoopFromMidi = 0.0;
  return notes;
}

// Each figure is a share from 0 to 1. For falseAlarm lower is better, for the others higher.
struct Quality {
  double rpa50 = 0, rpa10 = 0, recall = 0, falseAlarm = 0, noteF = 0;
};

// Scores in two independent passes: the track frame by frame against the true pitch at that
// instant, then the detected notes against the sung ones. Expects truth to hold a note and at
// least one frame to fall inside a note, because both counts are divisors below.
Quality measure(const an::PitchTrack& track, const std::vector<an::DetectedNote>& detected,
                const std::vector<an::SungNote>& truth) {
  double voiced = 0, hit50 = 0, hit10 = 0, recalled = 0, unvoiced = 0, alarms = 0;
  for (const auto& frame : track.frames) {
    const double pitch = an::truePitchAt(truth, frame.time);
    // NaN marks an instant where nothing is sung. Such a frame can only raise the false alarms and
    // never enters the pitch shares.
    if (std::isnan(pitch)) {
      ++unvoiced;
      alarms += frame.voiced;
      continue;
    }
    // Counted before the tracker's own voicing is looked at, so a sung frame it calls unvoiced is
    // a miss in rpa50 and rpa10 as well as in recall.
    ++voiced;
    if (!frame.voiced) continue;
    ++recalled;
    // Octaves are not folded: a frame tracked one octave off is 1200 cents away and misses both
    // limits.
    const double cents = std::abs(frame.midi - pitch) * 100.0;
    hit50 += cents <= 50.0;
    hit10 += cents <= 10.0;
  }
  // Marks sung notes already claimed, so each is matched at most once. If a note sung at 1.00 s is
  // detected at 0.98 s and again at 1.03 s, the first detection matches it and the second lowers
  // the precision.
  std::vector<bool> used(truth.size(), false);
  double matched = 0;
  for (const auto& note : detected) {
    for (std::size_t i = 0; i < truth.size(); ++i) {
      // The first free note within both limits is taken, not the nearest one. Pitch is in
      // semitones, so 0.5 is 50 cents; note ends are not compared.
      if (used[i] || std::abs(note.startTime - truth[i].start) > 0.05 ||
          std::abs(note.midi - truth[i].midi) > 0.5)
        continue;
      used[i] = true;
      ++matched;
      break;
    }
  }
  const double precision = detected.empty() ? 0 : matched / static_cast<double>(detected.size());
  const double noteRecall = matched / static_cast<double>(truth.size());
  Quality q;
  q.rpa50 = hit50 / voiced;
  q.rpa10 = hit10 / voiced;
  q.recall = recalled / voiced;
  // The floor of 1 keeps the division defined when every frame lies inside a note; the result is
  // then 0.
  q.falseAlarm = alarms / std::max(1.0, unvoiced);
  // Harmonic mean of precision and recall. With 8 matches among 10 detected and 16 sung notes, 0.8
  // and 0.5 give 0.8 / 1.3, about 0.62. The test covers the case of no match, where both are 0.
  q.noteF = precision + noteRecall > 0 ? 2 * precision * noteRecall / (precision + noteRecall) : 0;
  return q;
}

void BM_PitchAccuracy(benchmark::State& state) {
  const auto truth = randomPhrase(60.0, 7);
  an::VoiceOptions options;
  // The voice is generated directly at the analysis rate, so no resampling or file decoding
  // affects these scores.
  options.sampleRate = an::kAnalysisRate;
  options.noiseSnrDb = 20.0;
  const an::MonoSignal signal{an::singNotes(truth, 60.0, options), an::kAnalysisRate};
  Quality q;
  for (auto _ : state) {
    const auto track = an::trackPitch(signal.samples);
    const auto notes = an::segmentNotes(track, signal);
    q = measure(track, notes, truth);
  }
  state.counters["rpa50"] = q.rpa50;
  state.counters["rpa10"] = q.rpa10;
  state.counters["voicing_recall"] = q.recall;
  state.counters["false_alarm"] = q.falseAlarm;
  state.counters["note_f"] = q.noteF;
  state.counters["notes"] = static_cast<double>(truth.size());
}
BENCHMARK(BM_PitchAccuracy)->Unit(benchmark::kMillisecond)->Iterations(1);

constexpr double kSongSeconds = 180.0;

// Leaves the file in place for the caller to remove once its loop is done. The path depends on the
// name alone, so benchmarks need different names to keep their inputs apart.
std::string writeWav(const std::vector<float>& samples, const char* name) {
  const std::string path = std::string("/tmp/") + name;
  const auto bytes = tessaly::audio::encodeWav(samples);
  FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  return path;
}

// Lays a bass line and a drum-like beat under the lead. Time is counted at 44100 samples per
// second, so the lead has to be at that rate for the pitches and the tempo to hold.
std::vector<float> songMix(const std::vector<float>& lead) {
  std::vector<float> mix = lead;
  for (std::size_t i = 0; i < mix.size(); ++i) {
    const double t = static_cast<double>(i) / 44100.0;
    // The bass climbs two semitones every 2 s and starts over after 8 s. At t = 5 s, floor(5 / 2)
    // = 2 steps make 4 semitones, 55 Hz * 2^(4/12), about 69.3 Hz.
    const double bassHz = 55.0 * std::exp2(std::floor(std::fmod(t, 8.0) / 2.0) * 2.0 / 12.0);
    mix[i] += static_cast<float>(0.2 * std::sin(2 * M_PI * bassHz * t));
    // Time since the last beat, two beats a second. Both the decay and the 60 Hz phase run on it,
    // so every beat starts alike from zero and has faded to about 5 % after 0.1 s.
    const double beat = std::fmod(t, 0.5);
    mix[i] += static_cast<float>(0.4 * std::exp(-beat * 30.0) * std::sin(2 * M_PI * 60.0 * beat));
  }
  return mix;
}

void BM_SingleStemAnalysis(benchmark::State& state) {
  an::VoiceOptions options;
  options.noiseSnrDb = 20.0;
  const auto path =
      writeWav(an::singNotes(randomPhrase(kSongSeconds, 3), kSongSeconds, options), "tessaly_bench_stem.wav");
  double seconds = 0;
  for (auto _ : state) {
    // The clock covers decoding the file as well as the analysis; generating and writing the stem
    // stay outside.
    const auto start = std::chrono::steady_clock::now();
    auto audio = an::decodeUpload(path);
    benchmark::DoNotOptimize(an::analyseStem("vocals", *audio));
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // Seconds of audio handled per second of work: 180 s analysed in 6 s gives 30.
  state.counters["x_realtime"] = kSongSeconds / seconds;
  std::remove(path.c_str());
}
BENCHMARK(BM_SingleStemAnalysis)->Unit(benchmark::kMillisecond)->Iterations(1);

// Separates the mix into every stem and analyses each as `transcription`
// asks; the wall time of the whole job.
double analyseMix(const std::string& path, const ml::NoteTranscription& transcription) {
  // Started before decoding, so the result spans decoding, separation and the analysis of the
  // stems, which are taken one after another.
  const auto start = std::chrono::steady_clock::now();
  auto audio = an::decodeUpload(path);
  const std::set<std::string> wanted(an::separableStems().begin(), an::separableStems().end());
  for (const auto& [key, stem] : an::separateMix(*audio, wanted))
    benchmark::DoNotOptimize(ml::analyseStemAsAsked(transcription, key, stem));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `withModel`: as the server's analysis job does by default, the stems that
// hold chords (piano, other, instrumental) transcribed polyphonically;
// without it, every stem one note at a time, as when the model is missing.
void BM_FullMixAnalysis(benchmark::State& state, bool withModel) {
  ml::NoteTranscription transcription;
  if (withModel) {
    auto model = ml::PolyphonicModel::load(ml::bundledModelFolder());
    // Leaves before the song is generated, so no temporary file is left behind when the model
    // cannot be loaded.
    if (!model) return state.SkipWithError("the transcription model is not installed (scripts/setup)");
    transcription.model = *model;
  }
  an::VoiceOptions options;
  const auto lead = an::singNotes(randomPhrase(kSongSeconds, 5), kSongSeconds, options);
  const auto path = writeWav(songMix(lead), "tessaly_bench_mix.wav");
  double seconds = 0;
  for (auto _ : state) seconds = analyseMix(path, transcription);
  state.counters["x_realtime"] = kSongSeconds / seconds;
  std::remove(path.c_str());
}
BENCHMARK_CAPTURE(BM_FullMixAnalysis, one_note_at_a_time, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_FullMixAnalysis, as_served, true)->Unit(benchmark::kMillisecond)->Iterations(1);

// Brings the analysis's JSON records into the form the evaluation scores. Each record must hold
// the three fields as numbers.
std::vector<eval::PlayedNote> notesOf(const an::StemAnalysis& analysis) {
  std::vector<eval::PlayedNote> notes;
  for (const auto& record : analysis.notes)
    notes.push_back({record["start_time"].get<double>(), record["end_time"].get<double>(),
                     record["actual_midi"].get<double>()});
  return notes;
}

// Running totals for one part over all songs. The shares are asked for only in setCounters, after
// the last song has been added. The part name prefixes each counter, so two totals in one
// benchmark need different names or the later overwrites the earlier.
struct StemScores {
  eval::NoteScore notes, notesLoose;
  eval::PitchScore pitch;
  void setCounters(benchmark::State& state, const std::string& part) const {
    state.counters[part + "_f"] = notes.f();
    state.counters[part + "_f100"] = notesLoose.f();
    state.counters[part + "_found"] = notes.detected;
    state.counters[part + "_played"] = notes.played;
    state.counters[part + "_off25"] = notes.offGridShare();
    state.counters[part + "_rpa50"] = pitch.rpa50();
    state.counters[part + "_rpa10"] = pitch.rpa10();
    state.counters[part + "_rpa10_note"] = pitch.rpa10Note();
    state.counters[part + "_rpa10_written"] = pitch.rpa10Written();
    state.counters[part + "_rpa10_key_tuned"] = pitch.rpa10Tuned();
  }
};

// Scores one part of one song, reports and dumps it under the label `part`, then adds it to the
// totals. Both tools under comparison go through here, so they are held to the same limits.
void addScores(StemScores& scores, const std::vector<eval::PlayedNote>& detected,
               const std::vector<std::pair<double, double>>& frames,
               const std::vector<eval::PlayedNote>& played, const eval::PitchFrames& truth,
               const eval::Song& song, const char* part) {
  const auto notes = eval::scoreNotes(detected, played);
  const auto pitch = eval::scorePitch(frames, played, truth);
  eval::reportSong(song, part, notes, &pitch);
  eval::dumpSong(song, part, detected, frames);
  scores.notes.add(notes);
  // Scored again with 0.1 in place of the default tolerance; this becomes the _f100 counter and is
  // not in the per-song report.
  scores.notesLoose.add(eval::scoreNotes(detected, played, 0.1));
  scores.pitch.add(pitch);
}

// The melody and the bass of every song, each uploaded as a single stem.
void BM_EvalSingleStems(benchmark::State& state) {
  const auto songs = eval::loadSongs();
  if (songs.empty()) return state.SkipWithError(eval::kMissingSet);
  StemScores melody, bass;
  double audioSeconds = 0, analysisSeconds = 0;
  for (auto _ : state) {
    for (const auto& song : songs) {
      for (const char* part : {"melody", "bass"}) {
        const bool isBass = std::string(part) == "bass";
        const auto audio = an::decodeUpload(song.path(isBass ? "bass.wav" : "melody.wav"));
        // Started after decoding, so x_realtime here measures the analysis alone, unlike in
        // BM_SingleStemAnalysis.
        const auto start = std::chrono::steady_clock::now();
        const auto analysis = an::analyseStem(isBass ? "bass" : "vocals", *audio);
        analysisSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        audioSeconds += analysis.duration;
        // The analysis supplies the notes and the duration; the pitch frames come from this
        // separate tracking run, made after the clock is read so that it does not count towards
        // the speed.
        const auto track = an::trackStemPitch(*audio, isBass ? "bass" : "vocals");
        addScores(isBass ? bass : melody, notesOf(analysis), eval::framesOf(track),
                  isBass ? song.bass : song.melody, isBass ? song.bassPitch : song.melodyPitch, song, part);
      }
    }
  }
  melody.setCounters(state, "melody");
  bass.setCounters(state, "bass");
  // Both sums run over every stem of every song, so long stems weigh more than short ones.
  state.counters["x_realtime"] = audioSeconds / analysisSeconds;
}
BENCHMARK(BM_EvalSingleStems)->Unit(benchmark::kSecond)->Iterations(1);

// aubio on the same files: aubionotes and aubiopitch with their defaults,
// on the single stems and, against the melody and the bass, on the mix.
void BM_EvalAubio(benchmark::State& state) {
  const auto songs = eval::loadSongs();
  if (songs.empty()) return state.SkipWithError(eval::kMissingSet);
  if (!eval::haveAubio()) return state.SkipWithError("aubio-tools are not installed (scripts/setup --eval)");
  StemScores melody, bass, mixMelody, mixBass;
  for (auto _ : state) {
    for (const auto& song : songs) {
      addScores(melody, eval::aubioNotes(song.path("melody.wav")), eval::aubioPitch(song.path("melody.wav")),
                song.melody, song.melodyPitch, song, "melody");
      addScores(bass, eval::aubioNotes(song.path("bass.wav")), eval::aubioPitch(song.path("bass.wav")),
                song.bass, song.bassPitch, song, "bass");
      // aubio runs once on the mix, and the same notes and frames are scored against the melody
      // and then the bass. Whatever it picked up from other parts stays among the detections each
      // time.
      const auto mixNotes = eval::aubioNotes(song.path("mix.wav"));
      const auto mixPitch = eval::aubioPitch(song.path("mix.wav"));
      addScores(mixMelody, mixNotes, mixPitch, song.melody, song.melodyPitch, song, "mix-mel");
      addScores(mixBass, mixNotes, mixPitch, song.bass, song.bassPitch, song, "mix-bass");
    }
  }
  melody.setCounters(state, "melody");
  bass.setCounters(state, "bass");
  mixMelody.setCounters(state, "mix_melody");
  mixBass.setCounters(state, "mix_bass");
}
BENCHMARK(BM_EvalAubio)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
