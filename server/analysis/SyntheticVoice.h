#pragma once
// Sung-like test material with a known pitch at every instant: harmonic
// tones with vibrato, slow drift, scoops from the previous pitch, soft
// attacks, gaps, breath noise, cycle-to-cycle jitter and, when a note names a
// vowel, the formants of that vowel at fixed frequencies (a source through a
// vocal tract, so the formants stay put as the pitch moves). Used by the tests and the accuracy benchmark to
// measure the tracker against the truth. Pure, any thread.

#include <cstdint>
#include <vector>

namespace tessaly::server::analysis {

// The vowel whose formants colour a note; `none` keeps the older harmonic
// weighting that follows the harmonic number (no fixed formants).
enum class Vowel { none, a, e, i, o, u };

struct SungNote {
  double start = 0.0;  // seconds
  double end = 0.0;    // seconds
  double midi = 60.0;  // the note's centre pitch
  double vibratoHz = 0.0;
  double vibratoCents = 0.0;   // peak deviation
  double scoopFromMidi = 0.0;  // 0 = no scoop; else the pitch the note glides up or down from
  double scoopSeconds = 0.06;
  double amplitude = 0.3;       // peak of the fundamental
  double attackSeconds = 0.02;  // the rise from silence to full level, linear
  double driftCents = 0.0;      // peak of a slow wander (about 0.5 Hz) around the centre
  double driftPhase = 0.0;      // radians: where in its cycle the wander starts
  Vowel vowel = Vowel::none;
};

struct VoiceOptions {
  int sampleRate = 44100;
  int harmonics = 10;
  double noiseSnrDb = 0.0;   // 0 = no noise; else breath noise at this SNR over the whole take
  double jitterCents = 0.0;  // RMS of a fast random pitch wobble (not in truePitchAt)
  std::uint32_t seed = 1;
};

// The true pitch (fractional MIDI) at `time`, or NaN outside every note.
double truePitchAt(const std::vector<SungNote>& notes, double time);

std::vector<float> singNotes(const std::vector<SungNote>& notes, double totalSeconds,
                             const VoiceOptions& options);

}  // namespace tessaly::server::analysis
