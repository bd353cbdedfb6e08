#pragma once
// Short clips synthesised for the transcription tests at the model's rate.
// chordsClip() and lineClip() must stay in step with
// scripts/poly-golden/generate.mjs, which ran the published inference on
// them to make tests/server/ml/data.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "server/ml/PolyphonicModel.h"

namespace tessaly::test {

struct ToneNote {
  double midi;
  double start;     // seconds
  double duration;  // seconds, before a 20 ms release
  double amp;
  int partials;
  double tilt;             // partial k has amplitude amp / k^tilt
  double decay;            // per second
  double bendCents = 0.0;  // reached linearly from bendStart to the end
  double bendStart = 1e9;  // seconds into the note
};

// Partials slightly stretched like a string, a 4 ms attack, exponential decay.
inline void addTone(std::vector<double>& out, const ToneNote& note, double rate = server::ml::kModelRate) {
  const double f0 = 440.0 * std::pow(2.0, (note.midi - 69.0) / 12.0);
  const auto first = static_cast<std::size_t>(std::lround(note.start * rate));
  const auto length = static_cast<std::size_t>(std::lround((note.duration + 0.02) * rate));
  std::vector<double> phase(note.partials + 1, 0.0);
  for (std::size_t i = 0; i < length && first + i < out.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    double env = std::min(1.0, t / 0.004) * std::exp(-t * note.decay);
    if (t > note.duration) env *= std::max(0.0, 1.0 - (t - note.duration) / 0.02);
    const double bend =
        t <= note.bendStart
            ? 0.0
            : note.bendCents * std::min(1.0, (t - note.bendStart) / (note.duration - note.bendStart));
    double sum = 0.0;
    for (int k = 1; k <= note.partials; ++k) {
      const double fk = k * f0 * std::sqrt(1.0 + 0.0003 * k * k);
      if (fk >= rate / 2) break;
      // Without a bend the phase is 2π fk t exactly, as the reference clips have it.
      const double angle = note.bendCents == 0.0 ? 2.0 * std::numbers::pi * fk * t : phase[k];
      sum += note.amp / std::pow(k, note.tilt) * std::sin(angle);
      phase[k] += 2.0 * std::numbers::pi * fk * std::exp2(bend / 1200.0) / rate;
    }
    out[first + i] += env * sum;
  }
}

inline std::vector<float> render(const std::vector<ToneNote>& notes, double seconds,
                                 double rate = server::ml::kModelRate) {
  std::vector<double> mix(static_cast<std::size_t>(std::lround(seconds * rate)), 0.0);
  for (const auto& note : notes) addTone(mix, note, rate);
  return {mix.begin(), mix.end()};
}

// Four chords of 0.6 s on a piano-like tone, 0.75 s apart from 0.1 s.
inline std::vector<float> chordsClip() {
  const std::vector<std::vector<int>> chords{
      {60, 64, 67}, {57, 60, 64, 69}, {53, 60, 65, 69}, {55, 59, 62, 67}};
  std::vector<ToneNote> notes;
  for (std::size_t i = 0; i < chords.size(); ++i)
    for (const int midi : chords[i]) notes.push_back({double(midi), 0.1 + 0.75 * i, 0.6, 0.25, 6, 1.3, 1.8});
  return render(notes, 3.0);
}

// Nine notes of 0.28 s, one at a time, on a brighter, slowly decaying tone.
inline std::vector<float> lineClip() {
  const int line[] = {72, 74, 76, 77, 79, 77, 76, 74, 72};
  std::vector<ToneNote> notes;
  for (int i = 0; i < 9; ++i) notes.push_back({double(line[i]), 0.05 + 0.32 * i, 0.28, 0.5, 8, 1.0, 0.5});
  return render(notes, 3.0);
}

}  // namespace tessaly::test
