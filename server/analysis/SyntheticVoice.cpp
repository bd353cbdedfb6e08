#include "server/analysis/SyntheticVoice.h"

#include <array>
#include <cmath>
#include <numbers>
#include <random>

namespace tessaly::server::analysis {

double truePitchAt(const std::vector<SungNote>& notes, double time) {
  for (const auto& note : notes) {
    if (time < note.start || time >= note.end) continue;
    const double age = time - note.start;
    double pitch = note.midi;
    if (note.scoopFromMidi > 0.0 && age < note.scoopSeconds)
      pitch = note.scoopFromMidi + (note.midi - note.scoopFromMidi) * age / note.scoopSeconds;
    constexpr double kDriftHz = 0.45;
    return pitch + note.vibratoCents / 100.0 * std::sin(2.0 * std::numbers::pi * note.vibratoHz * age) +
           note.driftCents / 100.0 * std::sin(2.0 * std::numbers::pi * kDriftHz * age + note.driftPhase);
  }
  return std::nan("");
}

namespace {

// A linear attack (20 ms unless the note says otherwise) and a 30 ms
// release, so notes start and stop like a voice.
double envelopeAt(const SungNote& note, double time) {
  const double attack = std::min(1.0, (time - note.start) / note.attackSeconds);
  const double release = std::min(1.0, (note.end - time) / 0.03);
  return std::max(0.0, std::min(attack, release));
}

struct Formant {
  double hz, bandwidth, gain;
};

// Three formants per vowel (typical adult values).
std::array<Formant, 3> formantsOf(Vowel vowel) {
  switch (vowel) {
    case Vowel::e:
      return {{{530, 80, 1.0}, {1840, 100, 0.6}, {2480, 150, 0.3}}};
    case Vowel::i:
      return {{{270, 60, 1.0}, {2290, 100, 0.5}, {3010, 150, 0.3}}};
    case Vowel::o:
      return {{{570, 80, 1.0}, {840, 90, 0.7}, {2410, 150, 0.2}}};
    case Vowel::u:
      return {{{300, 60, 1.0}, {870, 80, 0.5}, {2240, 140, 0.15}}};
    default:
      return {{{730, 90, 1.0}, {1090, 110, 0.7}, {2440, 170, 0.3}}};
  }
}

// The weight of harmonic `h` at `hz`: a source falling with the harmonic
// number, through the vowel's resonances at fixed frequencies.
double harmonicWeight(Vowel vowel, int h, double hz) {
  // A gentle downward tilt with a bump around the second and third
  // harmonics, roughly like an open vowel.
  if (vowel == Vowel::none) return h == 2 || h == 3 ? 0.8 : 1.0 / h;
  double tract = 0.05;
  for (const Formant& f : formantsOf(vowel)) {
    const double off = (hz - f.hz) / f.bandwidth;
    tract += f.gain / (1.0 + off * off);
  }
  return tract / std::sqrt(static_cast<double>(h));
}

}  // namespace

std::vector<float> singNotes(const std::vector<SungNote>& notes, double totalSeconds,
                             const VoiceOptions& options) {
  const auto length = static_cast<std::size_t>(totalSeconds * options.sampleRate);
  std::vector<double> voice(length, 0.0);
  const double dt = 1.0 / options.sampleRate;
  std::mt19937 jitterRandom(options.seed ^ 0x9e3779b9u);
  std::normal_distribution<double> jitterGauss(0.0, 1.0);
  // Low-passed noise (about 30 Hz wide) scaled to the asked RMS.
  const double jitterPole = std::exp(-2.0 * std::numbers::pi * 30.0 * dt);
  const double jitterScale = options.jitterCents * std::sqrt(1.0 - jitterPole * jitterPole);
  double jitter = 0.0;
  for (const auto& note : notes) {
    double phase = 0.0;
    const auto first = static_cast<std::size_t>(std::max(0.0, note.start) * options.sampleRate);
    const auto last = std::min(length, static_cast<std::size_t>(note.end * options.sampleRate));
    for (std::size_t i = first; i < last; ++i) {
      const double time = static_cast<double>(i) * dt;
      const double pitch = truePitchAt({note}, time);
      if (std::isnan(pitch)) continue;
      if (options.jitterCents > 0.0) jitter = jitterPole * jitter + jitterScale * jitterGauss(jitterRandom);
      const double hz = 440.0 * std::exp2((pitch + jitter / 100.0 - 69.0) / 12.0);
      phase += 2.0 * std::numbers::pi * hz * dt;
      double sample = 0.0;
      for (int h = 1; h <= options.harmonics; ++h) {
        if (hz * h > options.sampleRate * 0.45) break;
        sample += harmonicWeight(note.vowel, h, hz * h) * std::sin(h * phase);
      }
      voice[i] += note.amplitude * envelopeAt(note, time) * sample;
    }
  }
  std::vector<float> out(length);
  double noiseGain = 0.0;
  if (options.noiseSnrDb > 0.0 && length > 0) {
    double power = 0.0;
    for (double v : voice) power += v * v;
    power /= static_cast<double>(length);
    noiseGain = std::sqrt(power / std::pow(10.0, options.noiseSnrDb / 10.0));
  }
  std::mt19937 random(options.seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  double breath = 0.0;  // one-pole low-passed noise sounds breathier than white
  for (std::size_t i = 0; i < length; ++i) {
    breath = 0.7 * breath + 0.3 * gauss(random);
    out[i] = static_cast<float>(voice[i] + noiseGain * breath * 2.38);
  }
  return out;
}

}  // namespace tessaly::server::analysis
