/*
 * Synthesises chord pieces by adding sine partials into one mono buffer, and records each note as
 * it is rendered, so sound and ground truth come from the same numbers. generatePiece picks a
 * voice and a range by kind, then repeatedly draws a length, a chord from randomChord and a level,
 * and has addNote mix in the chord's notes. One generator feeds the draws, so adding or reordering
 * one changes the rest of the piece.
 */
#pragma once
// Generated polyphonic material with the notes that were played: piano
// chords, guitar-like strums (strings staggered, bright and quickly
// decaying) and string pads (slow attack, vibrato, long notes), mono at any
// rate. Deterministic for a seed.

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "EvalSet.h"

namespace tessaly::bench {

struct Voice {
  int partials = 6;
  double tilt = 1.3;      // partial k has amplitude 1 / k^tilt
  double decay = 1.5;     // per second
  double attack = 0.004;  // seconds
  // Peak deviation to each side: 12 swings from 12 cents below to 12 above.
  double vibratoCents = 0.0;
  double vibratoHz = 5.5;
};

struct PolyPiece {
  std::string name;
  std::vector<float> samples;
  std::vector<eval::PlayedNote> notes;
};

inline void addNote(std::vector<float>& out, int rate, const Voice& voice, double midi, double start,
                    double end, double amp) {
  const double f0 = 440.0 * std::exp2((midi - 69.0) / 12.0);
  const auto first = static_cast<std::size_t>(start * rate);
  // The extra 0.03 s holds the release, which fades linearly: 15 ms after `end` the level is
  // halved.
  const auto length = static_cast<std::size_t>((end - start + 0.03) * rate);
  std::vector<double> phase(voice.partials + 1, 0.0);
  for (std::size_t i = 0; i < length && first + i < out.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    double env = amp * std::min(1.0, t / voice.attack) * std::exp(-t * voice.decay);
    if (t > end - start) env *= std::max(0.0, 1.0 - (t - (end - start)) / 0.03);
    const double wobble =
        std::exp2(voice.vibratoCents * std::sin(2 * std::numbers::pi * voice.vibratoHz * t) / 1200.0);
    double sum = 0.0;
    for (int k = 1; k <= voice.partials; ++k) {
      // Partials are stretched slightly sharp: the 10th by sqrt(1.03), about 26 cents, the first
      // by only 0.3.
      const double fk = k * f0 * std::sqrt(1.0 + 0.0003 * k * k) * wobble;
      if (fk >= rate / 2.0) break;
      // Phase is accumulated because vibrato keeps changing the frequency; computing it as
      // frequency times t would distort the pitch.
      phase[k] += 2 * std::numbers::pi * fk / rate;
      sum += std::sin(phase[k]) / std::pow(k, voice.tilt);
    }
    out[first + i] += static_cast<float>(env * sum);
  }
}

// Triads and sevenths of a major key, root position or inverted.
inline std::vector<int> randomChord(std::mt19937& random, int low, int high) {
  static const int scale[] = {0, 2, 4, 5, 7, 9, 11};
  std::uniform_int_distribution<int> degree(0, 6), size(3, 4);
  const int root = degree(random);
  std::vector<int> chord;
  int previous = low + 2;
  for (int i = 0, n = size(random); i < n; ++i) {
    const int step = root + 2 * i;
    // Puts the tone in the octave of the previous one; the loop below lifts it until the chord
    // ascends. With low 48 and root 4 the tones are 55, 59, 62 and, if there is a fourth, 77.
    int midi = 12 * (previous / 12) + scale[step % 7] + 12 * (step / 7);
    while (midi <= previous) midi += 12;
    if (midi > high) break;
    chord.push_back(midi);
    previous = midi;
  }
  return chord;
}

inline PolyPiece generatePiece(const std::string& kind, double seconds, int rate, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  PolyPiece piece{kind, std::vector<float>(static_cast<std::size_t>(seconds * rate)), {}};
  Voice voice;
  int low = 48, high = 79;
  double minLength = 0.4, maxLength = 1.2, stagger = 0.0;
  if (kind == "strums") {
    // Values follow Voice's field order: partials, tilt, decay, attack, then vibratoCents. Fields
    // left out keep their defaults.
    voice = {10, 1.0, 2.5, 0.002};
    low = 40, high = 71, stagger = 0.015;
  } else if (kind == "pads") {
    voice = {8, 1.1, 0.2, 0.12, 12.0};
    low = 43, high = 76, minLength = 1.5, maxLength = 3.0;
  }
  double time = 0.2;
  // Leaves room for the longest note and its release. With the default lengths, a piece of 1.7 s
  // or less stays silent and has no notes.
  while (time < seconds - maxLength - 0.3) {
    const double length = minLength + (maxLength - minLength) * unit(random);
    const auto chord = randomChord(random, low, high);
    const double amp = 0.12 + 0.08 * unit(random);
    for (std::size_t i = 0; i < chord.size(); ++i) {
      const double start = time + stagger * static_cast<double>(i);
      addNote(piece.samples, rate, voice, chord[i], start, time + length, amp);
      piece.notes.push_back({start, time + length, double(chord[i])});
    }
    // About 30% of chords are followed by a rest of up to 0.2 s.
    time += length + (unit(random) < 0.3 ? 0.2 * unit(random) : 0.0);
  }
  return piece;
}

}  // namespace tessaly::bench
