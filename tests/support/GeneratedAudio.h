#pragma once
// Audio made for tests: sung-like notes (a tone with three overtones) as WAV.

#include <QByteArray>
#include <cmath>
#include <vector>

#include "audio/wav/WavWriter.h"

namespace tessaly::test {

struct ToneNote {
  double start;  // seconds
  double end;    // seconds
  double hz;
};

// Mono 44.1 kHz WAV bytes of `seconds`, silent but for `notes`.
inline QByteArray tonesWav(double seconds, const std::vector<ToneNote>& notes) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * audio::kWavSampleRate), 0.f);
  for (const ToneNote& note : notes) {
    const auto first = static_cast<std::size_t>(note.start * audio::kWavSampleRate);
    const auto last = std::min(samples.size(), static_cast<std::size_t>(note.end * audio::kWavSampleRate));
    for (std::size_t i = first; i < last; ++i) {
      const double t = static_cast<double>(i) / audio::kWavSampleRate;
      double v = 0;
      for (int h = 1; h <= 4; ++h) v += std::sin(2 * M_PI * note.hz * h * t) / h;
      samples[i] = static_cast<float>(0.3 * v);
    }
  }
  const auto bytes = audio::encodeWav(samples);
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

}  // namespace tessaly::test
