/*
 * Adds up decaying sine partials in one buffer that starts silent, so overlapping notes simply
 * sum; a negative start moves to zero, and sound past the end of the buffer is cut off.
 */
#include "server/analysis/SyntheticPiano.h"

#include <cmath>
#include <numbers>

namespace tessaly::server::analysis {

std::vector<float> strikeNotes(const std::vector<StruckNote>& notes, double totalSeconds, int sampleRate) {
  constexpr int kPartials = 12;
  constexpr double kStiffness = 0.0004;  // inharmonicity B: partial n at n·f0·√(1 + B·n²)
  constexpr double kAttackSeconds = 0.003;
  std::vector<float> out(static_cast<std::size_t>(totalSeconds * sampleRate), 0.0f);
  for (const StruckNote& note : notes) {
    const double f0 = 440.0 * std::exp2((note.midi - 69.0) / 12.0);
    const auto first = static_cast<std::size_t>(std::max(0.0, note.start) * sampleRate);
    for (int n = 1; n <= kPartials; ++n) {
      const double hz = n * f0 * std::sqrt(1.0 + kStiffness * n * n);
      // A partial above half the sample rate would fold back as a false lower tone. Later partials
      // are higher still, so the loop can end here.
      if (hz >= 0.45 * sampleRate) break;
      const double amplitude = note.amplitude / std::pow(n, 1.2);
      const double decay = note.decaySeconds / (1.0 + 0.3 * (n - 1));
      for (std::size_t i = first; i < out.size(); ++i) {
        const double t = static_cast<double>(i - first) / sampleRate;
        const double envelope = std::min(1.0, t / kAttackSeconds) * std::exp(-t / decay);
        // The envelope is also zero at t = 0, so a tiny value ends the note only once the attack
        // is over.
        if (envelope < 1e-4 && t > kAttackSeconds) break;
        out[i] += static_cast<float>(amplitude * envelope * std::sin(2.0 * std::numbers::pi * hz * t));
      }
    }
  }
  return out;
}

}  // namespace tessaly::server::analysis
