#include "server/analysis/SyntheticVoice.h"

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
    return pitch + note.vibratoCents / 100.0 * std::sin(2.0 * std::numbers::pi * note.vibratoHz * age);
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

}  // namespace

std::vector<float> singNotes(const std::vector<SungNote>& notes, double totalSeconds,
                             const VoiceOptions& options) {
  const auto length = static_cast<std::size_t>(totalSeconds * options.sampleRate);
  std::vector<double> voice(length, 0.0);
  const double dt = 1.0 / options.sampleRate;
  for (const auto& note : notes) {
    double phase = 0.0;
    const auto first = static_cast<std::size_t>(std::max(0.0, note.start) * options.sampleRate);
    const auto last = std::min(length, static_cast<std::size_t>(note.end * options.sampleRate));
    for (std::size_t i = first; i < last; ++i) {
      const double time = static_cast<double>(i) * dt;
      const double pitch = truePitchAt({note}, time);
      if (std::isnan(pitch)) continue;
      const double hz = 440.0 * std::exp2((pitch - 69.0) / 12.0);
      phase += 2.0 * std::numbers::pi * hz * dt;
      double sample = 0.0;
      for (int h = 1; h <= options.harmonics; ++h) {
        if (hz * h > options.sampleRate * 0.45) break;
        // A gentle downward tilt with a bump around the second and third
        // harmonics, roughly like an open vowel.
        const double weight = (h == 2 || h == 3 ? 0.8 : 1.0 / h);
        sample += weight * std::sin(h * phase);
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
