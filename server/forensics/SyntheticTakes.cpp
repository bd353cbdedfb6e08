/*
 * Synthesises a sung take from a seeded script and derives two edited versions of it, one
 * flattened onto the semitone grid and one shifted by whole semitones. The edits are built from
 * the take's own notes, so they match the audio exactly in time and pitch. notes and detuneCents
 * run in parallel, one entry per note.
 */
#include "server/forensics/SyntheticTakes.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "server/render/NoteRender.h"

namespace tessaly::server::forensics {
namespace {

using analysis::SungNote;
using analysis::Vowel;

constexpr int kRate = 44100;

double uniform(std::mt19937& random, double low, double high) {
  return std::uniform_real_distribution<double>(low, high)(random);
}

NoteRecord noteRecord(const SungNote& note) {
  return NoteRecord(Json{{"start_time", note.start}, {"end_time", note.end}, {"actual_midi", note.midi}});
}

}  // namespace

SyntheticTake singNaturalTake(const TakeScript& script) {
  // The take depends on the order of draws: adding, removing or moving one changes what follows
  // for the same seed.
  std::mt19937 random(script.seed);
  SyntheticTake take;
  const Vowel vowels[] = {Vowel::a, Vowel::e, Vowel::i, Vowel::o, Vowel::u};
  int grid = 60 + static_cast<int>(random() % 5);
  double time = 0.3;
  double previous = 0.0;  // the previous note's pitch when legato, else 0
  // A note lasts at most 0.75 s, so one starting before this limit ends inside the audio. Scripts
  // shorter than 1.1 s get no notes.
  while (time < script.seconds - 0.8) {
    SungNote note;
    const double detune = uniform(random, -20.0, 20.0);
    note.start = time;
    note.end = time + uniform(random, 0.4, 0.75);
    note.midi = grid + detune / 100.0;
    const bool long_ = note.end - note.start > 0.5;
    note.vibratoHz = uniform(random, 5.0, 6.5);
    note.vibratoCents = long_ ? uniform(random, 25.0, 55.0) : uniform(random, 5.0, 15.0);
    note.driftCents = uniform(random, 8.0, 18.0);
    note.driftPhase = uniform(random, 0.0, 2.0 * std::numbers::pi);
    note.scoopFromMidi = previous;
    note.scoopSeconds = uniform(random, 0.06, 0.12);
    note.amplitude = 0.25;
    // With oneVowel no number is drawn here, so the same seed gives a different melody than
    // without it.
    note.vowel = script.oneVowel ? Vowel::a : vowels[random() % 5];
    take.notes.push_back(note);
    take.detuneCents.push_back(detune);
    // Mostly legato; now and then a breath.
    const bool breath = random() % 4 == 0;
    time = note.end + (breath ? 0.2 : 0.0);
    previous = breath ? 0.0 : note.midi;
    int step = 1 + static_cast<int>(random() % 4);
    if (random() % 2) step = -step;
    // A step that would leave 55..72 is turned round: from 71, +3 becomes −3 and lands on 68.
    // Steps are never 0, so the grid pitch changes with every note.
    if (grid + step < 55 || grid + step > 72) step = -step;
    grid += step;
  }
  analysis::VoiceOptions voice;
  voice.sampleRate = kRate;
  voice.harmonics = 24;
  voice.noiseSnrDb = 35.0;
  voice.jitterCents = 6.0;
  voice.seed = script.seed;
  take.audio.samples = analysis::singNotes(take.notes, script.seconds, voice);
  take.audio.channels = 1;
  take.audio.sampleRate = kRate;
  return take;
}

std::vector<NoteRecord> hardTuneEdits(const SyntheticTake& take) {
  std::vector<NoteRecord> edits;
  for (std::size_t i = 0; i < take.notes.size(); ++i) {
    NoteRecord note = noteRecord(take.notes[i]);
    note.setVibratoScale(0.0);
    note.setDriftScale(0.0);
    // Cancels the detune to the nearest cent: a note sung 12.4 cents sharp is moved by −12 and
    // ends 0.4 cents off the grid.
    note.setCentsShift(static_cast<int>(std::lround(-take.detuneCents[i])));
    edits.push_back(std::move(note));
  }
  return edits;
}

std::vector<NoteRecord> pitchShiftEdits(const SyntheticTake& take, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<NoteRecord> edits;
  for (const SungNote& sung : take.notes) {
    NoteRecord note = noteRecord(sung);
    // One to three semitones either way, never 0, so every note is shifted; detune, vibrato and
    // drift are left as sung.
    int shift = 1 + static_cast<int>(random() % 3);
    if (random() % 2) shift = -shift;
    note.setSemitoneShift(shift);
    edits.push_back(std::move(note));
  }
  return edits;
}

audio::DecodedAudio hardTunedTake(const SyntheticTake& take) {
  return render::renderNoteEdits(take.audio, hardTuneEdits(take), render::ProcessingMode::advanced);
}

audio::DecodedAudio pitchShiftedTake(const SyntheticTake& take, std::uint32_t seed) {
  return render::renderNoteEdits(take.audio, pitchShiftEdits(take, seed), render::ProcessingMode::classic);
}

}  // namespace tessaly::server::forensics
