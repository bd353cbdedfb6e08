#pragma once
// Generated vocal takes for measuring the AI-vocal detector: a natural take
// sung by our synthetic voice (vibrato, drift, jitter, scoops between legato
// notes, breath noise, changing vowels, notes a little off the grid), and the
// same take processed by our own render path the two ways machines process
// vocals:
//  hard-tuned  every note flattened (vibrato and drift scaled to 0) and
//              moved onto the nearest semitone, so notes change instantly;
//  shifted     every note moved by a few semitones with the classic engine,
//              which does not preserve formants.
// Used by the tests and bench_ai_detector. Pure, any thread; rendering takes
// a second or two per take.

#include <cstdint>
#include <vector>

#include "audio/decode/AudioDecoder.h"
#include "core/records/NoteRecord.h"
#include "server/analysis/SyntheticVoice.h"

namespace tessaly::server::forensics {

struct TakeScript {
  std::uint32_t seed = 1;
  double seconds = 8.0;
  bool oneVowel = false;  // a vocalise on "a" instead of changing vowels
};

struct SyntheticTake {
  std::vector<analysis::SungNote> notes;
  std::vector<double> detuneCents;  // per note: how far it was sung off the grid
  audio::DecodedAudio audio;        // mono, 44.1 kHz
};

SyntheticTake singNaturalTake(const TakeScript& script);

// The note records the render path takes to process the take's notes.
std::vector<NoteRecord> hardTuneEdits(const SyntheticTake& take);
std::vector<NoteRecord> pitchShiftEdits(const SyntheticTake& take, std::uint32_t seed);

audio::DecodedAudio hardTunedTake(const SyntheticTake& take);
audio::DecodedAudio pitchShiftedTake(const SyntheticTake& take, std::uint32_t seed);

}  // namespace tessaly::server::forensics
