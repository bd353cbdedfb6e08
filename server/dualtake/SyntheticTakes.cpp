/*
 * Builds note lists and shifted sample buffers whose true relation is known in advance. Randomness
 * comes from a generator seeded by the caller, and the draws are made in a fixed order, so adding
 * or moving a draw changes the notes that follow for the same seed.
 */
#include "server/dualtake/SyntheticTakes.h"

#include <algorithm>
#include <random>

namespace tessaly::server::dualtake {

std::vector<analysis::SungNote> generatedMelody(std::uint32_t seed, int noteCount, double startSeconds) {
  static constexpr int kScale[] = {0, 2, 4, 5, 7, 9, 11};
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> step(-2, 2);
  std::uniform_real_distribution<double> length(0.25, 0.7);
  std::uniform_real_distribution<double> vibrato(4.8, 6.2);
  std::vector<analysis::SungNote> notes;
  double time = startSeconds;
  int degree = 7;  // C5 region: a tenor or alto line around MIDI 60-72
  for (int i = 0; i < noteCount; ++i) {
    // A random walk of at most two scale steps per note, held within degrees 3 to 12.
    degree = std::clamp(degree + step(random), 3, 12);
    // Degree 7 gives 48 + 12 + 0 = 60; the limits 3 and 12 give 53 and 69.
    const double midi = 48 + 12 * (degree / 7) + kScale[degree % 7];
    analysis::SungNote note;
    note.start = time;
    note.end = time + length(random);
    note.midi = midi;
    note.vibratoHz = vibrato(random);
    note.vibratoCents = 25.0;
    note.amplitude = 0.25;
    notes.push_back(note);
    // Legato within a phrase of four notes, a breath between phrases.
    time = note.end + ((i % 4 == 3) ? 0.35 : 0.0);
  }
  return notes;
}

std::vector<analysis::SungNote> doubleTrackOf(const std::vector<analysis::SungNote>& melody,
                                              std::uint32_t seed, double jitterSeconds, double driftCents) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> jitter(-jitterSeconds, jitterSeconds);
  std::uniform_real_distribution<double> cents(-5.0, 5.0);
  std::uniform_real_distribution<double> vibratoRate(4.5, 6.5);
  std::uniform_real_distribution<double> vibratoDepth(15.0, 45.0);
  // Keeps the division below defined for an empty melody or one that ends at 0.
  const double end = std::max(melodyEnd(melody), 1e-9);
  std::vector<analysis::SungNote> sung = melody;
  for (std::size_t i = 0; i < sung.size(); ++i) {
    analysis::SungNote& note = sung[i];
    note.start = std::max(0.0, note.start + jitter(random));
    // At least 0.1 s long at this point, even if the jitter pulls both ends together; the last
    // loop may still shorten it.
    note.end = std::max(note.start + 0.1, note.end + jitter(random));
    // The drift grows with the start time: with 15 cents, a note halfway through is raised by 7.5,
    // plus its own random part. Dividing by 100 turns cents into semitones.
    note.midi += (driftCents * note.start / end + cents(random)) / 100.0;
    note.vibratoHz = vibratoRate(random);
    note.vibratoCents = vibratoDepth(random);
  }
  // One voice: a note ends before the next one starts.
  for (std::size_t i = 0; i + 1 < sung.size(); ++i) sung[i].end = std::min(sung[i].end, sung[i + 1].start);
  return sung;
}

double melodyEnd(const std::vector<analysis::SungNote>& melody) {
  double end = 0.0;
  for (const auto& note : melody) end = std::max(end, note.end);
  return end;
}

std::vector<float> delayedBy(const std::vector<float>& samples, std::int64_t delayFrames,
                             std::size_t length) {
  std::vector<float> out(length, 0.0f);
  for (std::size_t to = 0; to < length; ++to) {
    // Signed, because the index is negative before a delayed start. A delay of 3 puts samples[0]
    // at out[3]; -3 puts samples[3] at out[0].
    const std::int64_t from = static_cast<std::int64_t>(to) - delayFrames;
    if (from >= 0 && from < static_cast<std::int64_t>(samples.size())) out[to] = samples[from];
  }
  return out;
}

}  // namespace tessaly::server::dualtake
