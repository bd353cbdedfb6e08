#pragma once
// The note synthesizer's settings: oscillator shape, amplitude envelope and
// the fixed rendering constants.

#include <optional>
#include <string>

namespace tessaly {

enum class Waveform { sine, square, triangle, saw };

// "Sine", "Square", "Triangle", "Saw".
std::string displayName(Waveform waveform);

// Amplitude envelope: times in seconds, sustain as a level 0..1.
struct ADSR {
  double attack = 0.01;
  double decay = 0.05;
  double sustain = 0.8;
  double release = 0.15;

  ADSR copyWith(std::optional<double> attack = {}, std::optional<double> decay = {},
                std::optional<double> sustain = {}, std::optional<double> release = {}) const;
  bool operator==(const ADSR&) const = default;
};

struct SynthSettings {
  Waveform waveform = Waveform::saw;
  ADSR adsr;
  int sampleRate = 44100;      // Hz, of rendering and of the WAV file
  double outputGain = 0.25;    // scale of each rendered note before mixing
  bool useXrayContour = true;  // follow each note's pitch contour
  double reservedA = 5.0;      // carried unchanged; nothing reads it
  double reservedB = 0.0;      // carried unchanged; nothing reads it
  double cutoffRatio = 4.0;    // per-note low-pass cutoff as a multiple of the note frequency

  // Replaces the shape, envelope or contour switch; every other field keeps
  // its fixed value, so rendering always runs at 44100 Hz, gain 0.25, ratio 4.
  SynthSettings copyWith(std::optional<Waveform> waveform = {}, std::optional<ADSR> adsr = {},
                         std::optional<bool> useXrayContour = {}) const;
  bool operator==(const SynthSettings&) const = default;
};

}  // namespace tessaly
